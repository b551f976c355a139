import QtQuick
import QtQuick.Controls
import Velnari.Reraderavi

// A tab of the information page that shows one long text of the window (the
// licence list or the agreement), wrapped at the tab's width less 32 px, for
// reading only.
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
    contentWidth: availableWidth
    contentHeight: Math.max(availableHeight, body.implicitHeight + 32)

    Item {
        width: scroll.contentWidth
        height: scroll.contentHeight

        // One element for the whole text: the layout wraps and measures it as one block.
        Text {
            id: body
            objectName: "long_text"
            x: 16
            y: 16
            width: parent.width - 32
            text: scroll.text
            textFormat: Text.PlainText
            font.pixelSize: scroll.pixel_size
            color: Theme.text
            wrapMode: Text.Wrap
        }
    }
}
