import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A single-line field for a password: masked by the toolkit, kept out of the
// input method's learning and announced as a password field, so that its text
// never reaches the accessibility tree in the clear. At least 160 x 32 px in
// a layout.
TextField {
    echoMode: TextInput.Password
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
    Layout.minimumWidth: 160
    Layout.minimumHeight: 32
    Accessible.passwordEdit: true
    Accessible.name: placeholderText
}
