import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// One server of the servers page; a click opens its details.
ListRow {
    id: row
    objectName: "server_row_" + server_key
    property string server_url
    property string server_label
    property string server_key
    // Its width comes from the page: its texts are cut to it.
    implicitWidth: 0
    Layout.minimumHeight: 56
    icon: "server"
    title: server_label
    hint: server_url
    onClicked: AppWindow.open_server(row.server_key, row.server_label)
}
