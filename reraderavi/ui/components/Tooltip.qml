import QtQuick
import Velnari.Reraderavi

// The tooltip bubble, in the standard widgets' light or dark colours rather
// than the theme's roles: dark exactly under "Sombre".
Rectangle {
    id: bubble
    property string text

    implicitWidth: label.implicitWidth + 18
    implicitHeight: label.implicitHeight + 12
    radius: 4
    border.width: 1
    border.color: Theme.dark ? "#14FFFFFF" : "#73000000"
    color: Theme.dark ? "#2C2C2C" : "#F0F0F0"

    Text {
        id: label
        objectName: "tooltip_text"
        x: 9
        y: 6
        width: bubble.width - 18
        height: bubble.height - 12
        text: bubble.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.dark ? "#FFFFFF" : "#E6000000"
    }
}
