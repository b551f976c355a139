import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The confirmation inside a contact's card before its document leaves the
// directory; it goes as soon as either button is pressed.
ColumnLayout {
    id: confirmation
    required property string file_name

    objectName: "remove_contact_confirmation"
    spacing: 6

    Text {
        objectName: "removal_question"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.danger
        text: "Retirer « " + AppWindow.contact_removal_label + " » du répertoire ? Les fils existants restent consultables, mais ses nouveaux messages ne pourront plus être vérifiés tant qu'il n'est pas réimporté."
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        ActionButton {
            objectName: "confirm_removal_button"
            Layout.fillWidth: true
            base_color: Theme.danger
            text_color: "#FFFFFF"
            text: "Confirmer"
            onClicked: {
                AppWindow.remove_contact(confirmation.file_name)
                AppWindow.contact_removal_id = ""
            }
        }
        Button {
            objectName: "cancel_removal_button"
            Layout.minimumWidth: 32
            Layout.minimumHeight: 32
            text: "Annuler"
            onClicked: AppWindow.contact_removal_id = ""
        }
    }
}
