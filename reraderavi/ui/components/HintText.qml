import QtQuick
import Velnari.Reraderavi

// An explanation, an empty-state message or a secondary line: plain text (never read as markup), wrapped between words.
Text {
    font.pixelSize: 12
    color: Theme.muted_text
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
