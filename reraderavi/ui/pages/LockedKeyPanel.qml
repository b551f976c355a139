import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The stored key, locked: its password opens it.
CardFrame {
    objectName: "locked_key_panel"

    SectionTitle {
        Layout.fillWidth: true
        text: "Clé présente, verrouillée"
    }
    CardField {
        objectName: "key_unlock_password_field"
        placeholderText: "Mot de passe de la clé"
        text: AppWindow.key_unlock_password_input
        onTextEdited: AppWindow.key_unlock_password_input = text
        busy: AppWindow.key_unlock_busy
        onSubmit: AppWindow.unlock_key()
    }
    CardStatusLine {
        objectName: "key_unlock_status_line"
        text: AppWindow.key_unlock_status
    }
    ActionButton {
        objectName: "unlock_key_button"
        Layout.fillWidth: true
        has_icon: true
        icon: "lock-open"
        busy: AppWindow.key_unlock_busy
        enabled: !AppWindow.key_unlock_busy
        text: AppWindow.key_unlock_busy ? "Vérification en cours…" : "Ouvrir"
        onClicked: AppWindow.unlock_key()
    }
}
