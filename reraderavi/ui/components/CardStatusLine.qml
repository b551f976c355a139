import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// A form's status text in the danger colour at the default size, present
// only while it is not empty; shown as plain text, whatever it says.
Text {
    Layout.fillWidth: true
    visible: text !== ""
    color: Theme.danger
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
