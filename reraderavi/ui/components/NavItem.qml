import QtQuick
import Velnari.Reraderavi

// One button of the navigation rail: a white icon, its name shown only as a
// tooltip. While busy the icon turns and clicks are ignored.
Item {
    id: item
    // The icon's file name, for example "server".
    property string icon
    property string label
    property bool busy: false
    signal clicked()

    implicitWidth: 22
    implicitHeight: 22

    HoverDelay {
        objectName: "hover_delay"
        text: item.label
    }

    Rectangle {
        objectName: "nav_item_highlight"
        anchors.fill: parent
        radius: 8
        color: touch.containsMouse ? "#26FFFFFF" : "transparent"
    }

    Item {
        objectName: "nav_item_spinner"
        x: (item.width - width) / 2
        y: 7
        width: 22
        height: 22
        rotation: spin.angle

        SpinClock {
            id: spin
            objectName: "spin_clock"
            running: item.busy
        }

        Icon {
            anchors.fill: parent
            source: item.icon
            color: "#FFFFFF"
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: !item.busy
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: item.clicked()
    }
}
