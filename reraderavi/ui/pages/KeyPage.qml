import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The encryption key page.
Item {
    objectName: "KeyPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Clé de chiffrement"
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
