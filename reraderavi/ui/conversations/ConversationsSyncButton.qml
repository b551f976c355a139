import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The conversation list's round refresh button: disabled, its icon turning,
// while a synchronisation runs; "Synchroniser" as its tooltip.
Rectangle {
    id: button
    property bool busy: false
    signal clicked()

    width: 38
    height: 38
    Layout.preferredWidth: 38
    Layout.preferredHeight: 38
    Layout.minimumWidth: 38
    Layout.minimumHeight: 38
    Layout.maximumWidth: 38
    Layout.maximumHeight: 38
    radius: 19
    border.width: 1
    border.color: Theme.border
    color: !button.busy && touch.containsMouse ? Theme.surface_hover : "transparent"

    HoverDelay {
        objectName: "hover_delay"
        text: "Synchroniser"
    }

    Item {
        objectName: "sync_spinner"
        x: 9
        y: 9
        width: 20
        height: 20
        rotation: spin.angle

        SpinClock {
            id: spin
            running: button.busy
        }

        Icon {
            anchors.fill: parent
            source: "refresh-cw"
            color: Theme.accent
        }
    }

    MouseArea {
        id: touch
        objectName: "sync_touch"
        anchors.fill: parent
        enabled: !button.busy
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
