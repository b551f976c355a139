import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi
import "../components/form_width.js" as FormWidth

// The page on which a returning user unlocks the application.
PasswordPageFrame {
    id: page
    objectName: "UnlockPage"
    minimum_inner_width: Math.max(88, 160, button.Layout.minimumWidth)

    PageTitle {
        objectName: "unlock_title"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "velnari-messagerie"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    HintText {
        objectName: "unlock_subtitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: "Mot de passe applicatif"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PasswordField {
        objectName: "unlock_password"
        Layout.preferredWidth: FormWidth.centered_form_width(page.form_width, 0)
        placeholderText: "Mot de passe"
        text: AppWindow.unlock_password_input
        onTextChanged: if (AppWindow.unlock_password_input !== text) AppWindow.unlock_password_input = text
        // Enter starts nothing while a check runs.
        onAccepted: if (!AppWindow.unlock_busy) AppWindow.unlock_application()
    }

    Text {
        objectName: "unlock_status"
        Layout.fillWidth: true
        visible: AppWindow.unlock_status !== ""
        text: AppWindow.unlock_status
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.danger
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: button
        objectName: "unlock_button"
        Layout.fillWidth: true
        has_icon: true
        icon: "lock-open"
        text: AppWindow.unlock_busy ? "Vérification en cours…" : "Déverrouiller"
        enabled: !AppWindow.unlock_busy
        onClicked: AppWindow.unlock_application()
        Accessible.role: Accessible.Button
        Accessible.name: text
    }
}
