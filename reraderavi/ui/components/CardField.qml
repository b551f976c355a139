import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A single-line field of a form, in password mode unless `secret` is false,
// at least 160 × 32 px and as wide as its column. `submit` is emitted on
// Enter only while `busy` is clear, like the form's button.
TextField {
    id: field
    property bool secret: true
    property bool busy: false
    signal submit()

    Layout.fillWidth: true
    Layout.minimumWidth: 160
    Layout.minimumHeight: 32
    echoMode: secret ? TextInput.Password : TextInput.Normal
    inputMethodHints: secret ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText) : Qt.ImhNone
    onAccepted: if (!field.busy) field.submit()
}
