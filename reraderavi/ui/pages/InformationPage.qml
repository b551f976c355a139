import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The about text, the licence list and the end-user agreement.
Item {
    objectName: "InformationPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Informations"
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
