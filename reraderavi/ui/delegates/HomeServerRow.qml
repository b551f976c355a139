import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// One server on the home page: opens its conversations while the key is
// unlocked, else the key-password panel under the row.
ColumnLayout {
    id: row
    objectName: "home_server_row_" + server_key
    property string server_url
    property string server_label
    property string server_key
    spacing: 6

    ListRow {
        objectName: "home_server_list_row"
        Layout.fillWidth: true
        // Its width comes from the page: its texts are cut to it.
        implicitWidth: 0
        Layout.minimumHeight: 56
        icon: "server"
        title: row.server_label
        hint: row.server_url
        onClicked: {
            if (AppWindow.content_key_unlocked)
                AppWindow.open_server_conversations(row.server_key, row.server_label)
            else
                AppWindow.server_unlock_server_id = row.server_key
        }
    }

    Loader {
        objectName: "server_unlock_slot"
        active: AppWindow.server_unlock_server_id === row.server_key
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        sourceComponent: Component {
            ServerUnlockPopup {
                server_key: row.server_key
                server_label: row.server_label
            }
        }
    }
}
