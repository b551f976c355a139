import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The open server's directory.
Item {
    objectName: "DirectoryPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Répertoire — " + AppWindow.current_server_label
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
