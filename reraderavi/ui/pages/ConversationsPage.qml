import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The open server's conversations and the senders awaiting confirmation.
Item {
    objectName: "ConversationsPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: AppWindow.current_server_label
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
