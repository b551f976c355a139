import QtQuick
import Velnari.Reraderavi

// One message of the thread: a bubble 72 % of the list's width, the user's own
// on the right in the accent colour, received ones on the left; under it the
// age and the delivery label, coloured by the label.
Item {
    id: row
    required property string content
    required property string delivery_label
    required property string age_text
    required property bool from_me

    readonly property real column_width: 0.72 * width

    implicitHeight: bubble.height + 2 + footer.implicitHeight

    Rectangle {
        id: bubble
        objectName: "message_bubble"
        x: row.from_me ? row.width - row.column_width : 0
        width: row.column_width
        height: content_text.implicitHeight + 18
        radius: 14
        color: row.from_me ? Theme.accent_alt : Theme.subtle_fill

        Text {
            id: content_text
            objectName: "message_content"
            x: 12
            y: 9
            width: bubble.width - 24
            text: row.content
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: row.from_me ? "#FFFFFF" : Theme.title_text
        }
    }

    Text {
        id: footer
        objectName: "message_footer"
        x: bubble.x
        y: bubble.height + 2
        width: row.column_width
        text: row.delivery_label === "" ? row.age_text : row.age_text + " — " + row.delivery_label
        textFormat: Text.PlainText
        font.pixelSize: 10
        wrapMode: Text.NoWrap
        horizontalAlignment: row.from_me ? Text.AlignRight : Text.AlignLeft
        color: row.delivery_label === "Non délivrable" ? Theme.danger
             : row.delivery_label === "Reçu" ? Theme.success
             : Theme.muted_text
    }
}
