import QtQuick
import Velnari.Reraderavi

// Heading of the start-up forms and of the information page: plain text (never read as markup), wrapped between words.
Text {
    font.pixelSize: 20
    font.weight: Font.Bold
    color: Theme.text
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
