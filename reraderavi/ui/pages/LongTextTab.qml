import QtQuick
import QtQuick.Controls
import Velnari.Reraderavi

// A tab of the information page that shows one long text of the window (the
// licence list or the agreement), wrapped at the tab's width less 32 px, for
// reading only. Only the pieces of the text in view exist, so that the
// megabyte of the licence list opens, scrolls and rewraps at once; stacked,
// they show the text exactly as one block would.
ScrollView {
    id: scroll
    property string text
    property int pixel_size: 12
    property string title
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    // Sized by the tab widget, never by the content it scrolls.
    implicitWidth: 50
    implicitHeight: 50

    ListView {
        id: pieces
        objectName: "long_text"
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: TextParagraphs { text: scroll.text }
        // The 16 px padding above and below the text.
        header: Item { height: 16 }
        footer: Item { height: 16 }

        delegate: Text {
            required property string paragraph
            objectName: "long_text_piece"
            x: 16
            width: pieces.width - 32
            text: paragraph
            textFormat: Text.PlainText
            font.pixelSize: scroll.pixel_size
            color: Theme.text
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
