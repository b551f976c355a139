import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The entry that opens the rename form on the open server's label. Its second
// line tells a rename the lock overtook, once, after the unlock.
ListRow {
    objectName: "rename_server_row"
    implicitWidth: 0
    Layout.minimumHeight: 56
    icon: "pencil"
    title: "Renommer"
    hint: AppWindow.servers_status
    onClicked: {
        AppWindow.rename_server_id = AppWindow.current_server_id
        AppWindow.rename_server_input = AppWindow.current_server_label
    }
}
