import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The way to the creation form in its replacement form; nothing changes on
// disk until a new key is created or imported.
CardFrame {
    objectName: "replace_key_entry"

    SectionTitle {
        Layout.fillWidth: true
        text: "Remplacer ma clé"
    }
    HintText {
        Layout.fillWidth: true
        text: "Créer une nouvelle clé ou en importer une autre à la place de celle-ci (mot de passe oublié, nouvelle identité)."
    }
    Button {
        objectName: "replace_key_button"
        Layout.fillWidth: true
        Layout.minimumHeight: 32
        text: "Remplacer ma clé…"
        onClicked: AppWindow.key_creation_form_shown = true
    }
}
