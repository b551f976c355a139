import QtQuick
import Velnari.Reraderavi

// The muted second line of a ListRow: one line, cut with an ellipsis.
Text {
    textFormat: Text.PlainText
    font.pixelSize: 12
    color: Theme.muted_text
    elide: Text.ElideRight
    maximumLineCount: 1
}
