import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// A small round button showing only an icon; its name shows as a tooltip.
Rectangle {
    id: button
    // The icon's file name, for example "send".
    property string icon
    property string label
    // Shadows Item.enabled: a disabled button ignores clicks but still shows
    // its tooltip, so the item itself must keep receiving the pointer.
    property bool enabled: true
    property color icon_color: Theme.accent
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
    color: button.enabled && touch.containsMouse ? Theme.surface_hover : "transparent"

    HoverDelay {
        objectName: "hover_delay"
        text: button.label
    }

    Icon {
        objectName: "icon_button_icon"
        x: 9
        y: 9
        width: 20
        height: 20
        source: button.icon
        color: button.enabled ? button.icon_color : Theme.muted_text
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
