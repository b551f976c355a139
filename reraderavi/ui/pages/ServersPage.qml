import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The servers page: the servers and the addition of a server.
Item {
    objectName: "ServersPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Serveurs"
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
