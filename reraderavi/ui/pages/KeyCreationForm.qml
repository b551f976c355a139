import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// Creating the key under a new key password, or importing the private key
// the administrator sent; the replacement warning above while the existing
// key is being replaced.
ColumnLayout {
    objectName: "key_creation_form"
    spacing: 12

    Loader {
        objectName: "replace_key_confirmation_slot"
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        active: AppWindow.key_creation_form_shown
        visible: active
        sourceComponent: Component { ReplaceKeyConfirmation {} }
    }

    CardFrame {
        objectName: "key_creation_card"

        SectionTitle {
            objectName: "key_creation_heading"
            Layout.fillWidth: true
            text: AppWindow.key_creation_form_shown ? "Créer une nouvelle clé" : "Créer ma clé"
        }
        HintText {
            Layout.fillWidth: true
            text: "Nécessaire pour lire et envoyer des messages ; distincte du mot de passe applicatif. L'identité se règle ensuite par serveur."
        }
        CardField {
            objectName: "key_creation_password_field"
            placeholderText: "Mot de passe de la clé"
            text: AppWindow.key_creation_password_input
            onTextEdited: {
                AppWindow.key_creation_password_input = text
                AppWindow.key_creation_password_edited(text)
            }
        }
        PasswordStrengthMeter {
            objectName: "key_creation_strength_meter"
            Layout.fillWidth: true
            score: AppWindow.key_creation_password_score
            strength_text: AppWindow.key_creation_password_strength_text
            warning: AppWindow.key_creation_password_warning
            suggestion: AppWindow.key_creation_password_suggestion
        }
        CardField {
            objectName: "key_creation_confirm_field"
            placeholderText: "Confirmer le mot de passe"
            text: AppWindow.key_creation_confirm_input
            onTextEdited: AppWindow.key_creation_confirm_input = text
            busy: AppWindow.key_creation_busy
            onSubmit: AppWindow.create_key()
        }
        CardStatusLine {
            objectName: "key_create_status_line"
            text: AppWindow.key_creation_status
        }
        ActionButton {
            objectName: "create_key_button"
            Layout.fillWidth: true
            has_icon: true
            icon: "key-round"
            busy: AppWindow.key_creation_busy
            enabled: !AppWindow.key_creation_busy
            text: AppWindow.key_creation_busy ? "Création en cours…" : "Créer ma clé"
            onClicked: AppWindow.create_key()
        }
    }

    CardFrame {
        objectName: "key_import_card"

        SectionTitle {
            Layout.fillWidth: true
            text: "Ou importer une clé privée déjà reçue"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            BodyText {
                objectName: "private_key_file_line"
                Layout.fillWidth: true
                Layout.fillHeight: true
                verticalAlignment: Text.AlignVCenter
                text: AppWindow.private_key_path !== "" ? AppWindow.private_key_path : "Clé privée (.pem) : aucun fichier"
            }
            Button {
                objectName: "choose_private_key_button"
                Layout.minimumWidth: 32
                Layout.minimumHeight: 32
                text: "Choisir…"
                onClicked: AppWindow.choose_private_key_file()
            }
        }
        CardField {
            objectName: "key_import_password_field"
            placeholderText: "Mot de passe de la clé privée"
            text: AppWindow.key_import_password_input
            onTextEdited: AppWindow.key_import_password_input = text
            busy: AppWindow.key_import_busy
            onSubmit: AppWindow.import_received_key()
        }
        CardStatusLine {
            objectName: "key_import_status_line"
            text: AppWindow.key_import_status
        }
        ActionButton {
            objectName: "import_key_button"
            Layout.fillWidth: true
            has_icon: true
            icon: "upload"
            busy: AppWindow.key_import_busy
            enabled: !AppWindow.key_import_busy
            text: AppWindow.key_import_busy ? "Import en cours…" : "Importer"
            onClicked: AppWindow.import_received_key()
        }
    }
}
