import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi
import "shade.js" as Shade

// The program's push button for the main actions of the forms: a label with an
// optional leading icon on the accent colour, darker while pressed, lighter
// under the pointer, grey while disabled.
Rectangle {
    id: button
    property string text
    // The icon's file name, shown only while has_icon is true.
    property string icon
    property bool has_icon: false
    property bool busy: false
    property color text_color: Theme.on_accent
    property color base_color: Theme.accent
    signal clicked()

    readonly property real content_width: 12 + (has_icon ? 20 + 8 : 0) + label.implicitWidth + 12

    implicitWidth: content_width
    implicitHeight: Math.max(label.implicitHeight, 20)
    Layout.minimumWidth: content_width + 24
    Layout.minimumHeight: 36

    radius: 8
    color: !enabled ? Theme.border
         : pointer.pressed ? Shade.darker(base_color, 0.2)
         : pointer.containsMouse ? Shade.brighter(base_color, 0.1)
         : base_color

    Loader {
        id: icon_cell
        objectName: "action_button_icon"
        active: button.has_icon
        x: (button.width - button.content_width) / 2 + 12
        y: (button.height - 20) / 2
        width: 20
        height: 20
        sourceComponent: Component {
            ActionButtonIcon {
                source: button.icon
                busy: button.busy
                color: button.enabled || button.busy ? button.text_color : Theme.muted_text
            }
        }
    }

    Text {
        id: label
        objectName: "action_button_label"
        x: (button.width - button.content_width) / 2 + 12 + (button.has_icon ? 28 : 0)
        width: implicitWidth
        height: button.height
        text: button.text
        textFormat: Text.PlainText
        font.weight: Font.DemiBold
        verticalAlignment: Text.AlignVCenter
        color: button.enabled ? button.text_color : Theme.muted_text
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
