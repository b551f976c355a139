import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The unlocked key: its fingerprint, a new key password, the signature
// request for an administrator and the export of the still encrypted
// private key, each in its own card.
ColumnLayout {
    objectName: "unlocked_key_panel"
    spacing: 12

    CardFrame {
        objectName: "key_status_card"

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Layout.alignment: Qt.AlignTop
                source: "check"
                color: Theme.success
            }
            Text {
                Layout.fillWidth: true
                text: "Clé présente et déverrouillée"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.weight: Font.DemiBold
                color: Theme.success
            }
        }
        HintText {
            objectName: "key_fingerprint_line"
            Layout.fillWidth: true
            text: AppWindow.key_fingerprint_text
        }
    }

    CardFrame {
        objectName: "key_password_card"

        SectionTitle {
            Layout.fillWidth: true
            text: "Changer le mot de passe de la clé"
        }
        CardField {
            objectName: "current_key_password_field"
            placeholderText: "Mot de passe actuel"
            text: AppWindow.current_key_password_input
            onTextEdited: AppWindow.current_key_password_input = text
        }
        CardField {
            objectName: "new_key_password_field"
            placeholderText: "Nouveau mot de passe"
            text: AppWindow.new_key_password_input
            onTextEdited: {
                AppWindow.new_key_password_input = text
                AppWindow.new_key_password_edited(text)
            }
        }
        PasswordStrengthMeter {
            objectName: "new_key_strength_meter"
            Layout.fillWidth: true
            score: AppWindow.new_key_password_score
            strength_text: AppWindow.new_key_password_strength_text
            warning: AppWindow.new_key_password_warning
            suggestion: AppWindow.new_key_password_suggestion
        }
        CardField {
            objectName: "confirm_key_password_field"
            placeholderText: "Confirmer le nouveau mot de passe"
            text: AppWindow.confirm_key_password_input
            onTextEdited: AppWindow.confirm_key_password_input = text
            busy: AppWindow.key_password_change_busy
            onSubmit: AppWindow.submit_key_password_change()
        }
        CardStatusLine {
            objectName: "key_password_status_line"
            text: AppWindow.key_password_change_status
        }
        ActionButton {
            objectName: "change_key_password_button"
            Layout.fillWidth: true
            busy: AppWindow.key_password_change_busy
            enabled: !AppWindow.key_password_change_busy
            text: AppWindow.key_password_change_busy ? "Changement en cours…" : "Changer le mot de passe de la clé"
            onClicked: AppWindow.submit_key_password_change()
        }
    }

    CardFrame {
        objectName: "signature_request_card"

        SectionTitle {
            Layout.fillWidth: true
            text: "Demander une signature admin"
        }
        HintText {
            Layout.fillWidth: true
            text: "Produit un fichier à transmettre à un admin, sans jamais lui envoyer votre clé privée. L'admin vous renvoie un dossier à utiliser pour « Ajouter un serveur »."
        }
        CardField {
            objectName: "signature_request_firstname_field"
            secret: false
            placeholderText: "Prénom"
            text: AppWindow.signature_request_firstname_input
            onTextEdited: AppWindow.signature_request_firstname_input = text
        }
        CardField {
            objectName: "signature_request_lastname_field"
            secret: false
            placeholderText: "Nom"
            text: AppWindow.signature_request_lastname_input
            onTextEdited: AppWindow.signature_request_lastname_input = text
        }
        CardField {
            objectName: "signature_request_role_field"
            secret: false
            placeholderText: "Rôle"
            text: AppWindow.signature_request_role_input
            onTextEdited: AppWindow.signature_request_role_input = text
        }
        HintText {
            objectName: "signature_request_status_line"
            Layout.fillWidth: true
            visible: text !== ""
            text: AppWindow.signature_request_status
        }
        ActionButton {
            objectName: "signature_request_button"
            Layout.fillWidth: true
            busy: AppWindow.signature_request_busy
            enabled: !AppWindow.signature_request_busy
            text: AppWindow.signature_request_busy ? "Génération en cours…" : "Générer la demande"
            onClicked: AppWindow.export_signature_request()
        }
    }

    CardFrame {
        objectName: "private_key_export_card"

        SectionTitle {
            Layout.fillWidth: true
            text: "Exporter ma clé privée"
        }
        HintText {
            Layout.fillWidth: true
            text: "Le fichier exporté reste chiffré par le mot de passe de la clé — à ne transmettre que par un canal de confiance."
        }
        HintText {
            objectName: "private_key_export_status_line"
            Layout.fillWidth: true
            visible: text !== ""
            text: AppWindow.private_key_export_status
        }
        ActionButton {
            objectName: "export_private_key_button"
            Layout.fillWidth: true
            has_icon: true
            icon: "download"
            busy: AppWindow.private_key_export_busy
            enabled: !AppWindow.private_key_export_busy
            text: AppWindow.private_key_export_busy ? "Export en cours…" : "Exporter ma clé privée"
            onClicked: AppWindow.export_private_key()
        }
    }
}
