import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The choice among the four themes.
Item {
    objectName: "ThemePage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Thème"
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
