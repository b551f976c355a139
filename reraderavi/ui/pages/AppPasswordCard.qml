import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The settings page's card that changes the application password: the
// current password, the new one with its strength meter, its confirmation,
// the outcome and the button. Enter in the confirmation field submits, except
// while a change runs: a second change would race the first on the lock file.
Rectangle {
    id: card
    objectName: "app_password_card"
    // Fields keep at least 160 px, the button its label and 24 px.
    readonly property real minimum_width: 28 + Math.max(160, submit.Layout.minimumWidth)

    implicitHeight: form.implicitHeight + 28
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    function submit_change() {
        if (!AppWindow.app_password_change_busy)
            AppWindow.submit_app_password_change()
    }

    ColumnLayout {
        id: form
        x: 14
        y: 14
        width: card.width - 28
        spacing: 8

        SectionTitle {
            objectName: "app_password_title"
            Layout.fillWidth: true
            text: "Mot de passe applicatif"
        }

        PasswordField {
            objectName: "current_app_password_field"
            Layout.fillWidth: true
            placeholderText: "Mot de passe actuel"
            text: AppWindow.current_app_password_input
            onTextEdited: AppWindow.current_app_password_input = text
        }

        PasswordField {
            objectName: "new_app_password_field"
            Layout.fillWidth: true
            placeholderText: "Nouveau mot de passe"
            text: AppWindow.new_app_password_input
            // The window holds the text before the controller estimates it.
            onTextEdited: {
                AppWindow.new_app_password_input = text
                AppWindow.new_app_password_edited(text)
            }
        }

        Loader {
            objectName: "app_password_meter"
            Layout.fillWidth: true
            active: AppWindow.new_app_password_score >= 0
            visible: active
            sourceComponent: Component {
                PasswordStrengthMeter {
                    score: AppWindow.new_app_password_score
                    strength_text: AppWindow.new_app_password_strength_text
                    warning: AppWindow.new_app_password_warning
                    suggestion: AppWindow.new_app_password_suggestion
                }
            }
        }

        PasswordField {
            objectName: "confirm_app_password_field"
            Layout.fillWidth: true
            placeholderText: "Confirmer le nouveau mot de passe"
            text: AppWindow.confirm_app_password_input
            onTextEdited: AppWindow.confirm_app_password_input = text
            onAccepted: card.submit_change()
        }

        HintText {
            objectName: "app_password_change_status"
            Layout.fillWidth: true
            visible: text !== ""
            text: AppWindow.app_password_change_status
        }

        ActionButton {
            id: submit
            objectName: "app_password_change_button"
            Layout.fillWidth: true
            text: AppWindow.app_password_change_busy ? "Changement en cours…" : "Changer le mot de passe applicatif"
            enabled: !AppWindow.app_password_change_busy
            onClicked: card.submit_change()
        }
    }
}
