import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The settings page.
Item {
    objectName: "SettingsPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Réglages"
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
