import QtQuick
import Velnari.Reraderavi

// An ordinary paragraph or value: plain text (never read as markup), wrapped between words.
Text {
    color: Theme.text
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
