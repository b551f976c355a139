import QtQuick
import Velnari.Reraderavi

// A page's error line: plain text in the danger colour, wrapped at its width.
Text {
    color: Theme.danger
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
