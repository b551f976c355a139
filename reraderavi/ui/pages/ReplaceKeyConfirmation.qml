import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// What replacing the key costs, above the creation form; the key is replaced
// only once a new one is created or imported below.
CardFrame {
    objectName: "replace_key_confirmation"

    SectionTitle {
        Layout.fillWidth: true
        text: "Remplacer ma clé"
    }
    Text {
        objectName: "replace_key_warning"
        Layout.fillWidth: true
        color: Theme.danger
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: "La clé actuelle sera effacée de cet appareil. Les serveurs déjà ajoutés ne l'accepteront plus : il faudra une nouvelle signature de l'admin pour chacun, puis les ajouter de nouveau. Les messages reçus pour l'ancienne clé ne seront plus lisibles. Pensez à exporter l'ancienne clé si vous en avez encore besoin."
    }
    Button {
        objectName: "keep_key_button"
        Layout.fillWidth: true
        Layout.minimumHeight: 32
        text: "Annuler, garder ma clé"
        onClicked: AppWindow.key_creation_form_shown = false
    }
}
