import QtQuick
import Velnari.Reraderavi

// The line under a contact's name: its kind, then its role and organisation
// when the document names them.
HintText {
    property string kind_label
    property string role
    property string organisation

    text: kind_label + (role !== "" ? " — " + role : "") + (organisation !== "" ? " (" + organisation + ")" : "")
}
