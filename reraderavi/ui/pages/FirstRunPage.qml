import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi
import "../components/form_width.js" as FormWidth

// The welcome page on which a new user sets the application password.
PasswordPageFrame {
    id: page
    objectName: "FirstRunPage"
    minimum_inner_width: Math.max(88, 160, button.Layout.minimumWidth, meter.implicitWidth)

    PageTitle {
        objectName: "first_run_title"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "Bienvenue"
    }

    BodyText {
        objectName: "first_run_explanation"
        Layout.fillWidth: true
        text: "Premier lancement : choisissez un mot de passe applicatif. Il protège l'accès général (liste des serveurs, configuration), jamais le contenu de vos messages : c'est le rôle du mot de passe de la clé de chiffrement, demandé séparément."
    }

    PasswordField {
        objectName: "first_run_password"
        Layout.preferredWidth: FormWidth.centered_form_width(page.form_width, 0)
        placeholderText: "Mot de passe"
        text: AppWindow.first_run_password_input
        onTextChanged: if (AppWindow.first_run_password_input !== text) AppWindow.first_run_password_input = text
        onTextEdited: AppWindow.first_run_password_edited(text)
        // Enter starts nothing while an attempt runs.
        onAccepted: if (!AppWindow.app_password_creation_busy) AppWindow.create_app_password()
    }

    PasswordStrengthMeter {
        id: meter
        objectName: "first_run_meter"
        Layout.fillWidth: true
        score: AppWindow.first_run_password_score
        strength_text: AppWindow.first_run_password_strength_text
        warning: AppWindow.first_run_password_warning
        suggestion: AppWindow.first_run_password_suggestion
    }

    PasswordField {
        objectName: "first_run_confirm"
        Layout.preferredWidth: FormWidth.centered_form_width(page.form_width, 0)
        placeholderText: "Confirmer le mot de passe"
        text: AppWindow.first_run_confirm_input
        onTextChanged: if (AppWindow.first_run_confirm_input !== text) AppWindow.first_run_confirm_input = text
        onAccepted: if (!AppWindow.app_password_creation_busy) AppWindow.create_app_password()
    }

    Text {
        objectName: "first_run_status"
        Layout.fillWidth: true
        visible: AppWindow.app_password_creation_status !== ""
        text: AppWindow.app_password_creation_status
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.danger
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: button
        objectName: "first_run_button"
        Layout.fillWidth: true
        text: AppWindow.app_password_creation_busy ? "Validation en cours…" : "Définir le mot de passe"
        enabled: !AppWindow.app_password_creation_busy
        onClicked: AppWindow.create_app_password()
    }
}
