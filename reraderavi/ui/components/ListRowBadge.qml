import QtQuick
import Velnari.Reraderavi

// The pill at the end of a ListRow's title line: white bold text on the danger colour.
Rectangle {
    id: badge
    property string text

    implicitWidth: label.implicitWidth + 12
    implicitHeight: 18
    radius: 9
    color: Theme.danger

    Text {
        id: label
        objectName: "list_row_badge_text"
        x: (badge.width - width) / 2
        y: (18 - height) / 2
        text: badge.text
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Bold
        color: "#FFFFFF"
    }
}
