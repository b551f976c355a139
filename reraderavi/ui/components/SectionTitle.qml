import QtQuick
import Velnari.Reraderavi

// Heading of a section inside a page: plain text (never read as markup), wrapped between words.
Text {
    font.pixelSize: 15
    font.weight: Font.Bold
    color: Theme.text
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
