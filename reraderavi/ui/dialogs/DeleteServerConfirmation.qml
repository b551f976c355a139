import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The confirmation of the open server's deletion.
Rectangle {
    id: card
    objectName: "delete_server_confirmation"
    implicitHeight: layout.implicitHeight + 28
    implicitWidth: layout.implicitWidth + 28
    Layout.minimumWidth: layout.Layout.minimumWidth + 28
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    radius: 12

    ColumnLayout {
        id: layout
        x: 14
        y: 14
        width: card.width - 28
        spacing: 8

        Text {
            objectName: "delete_server_question"
            Layout.fillWidth: true
            text: "Supprimer « " + AppWindow.current_server_label
                  + " » ? Le répertoire de contacts et les fils de discussion de ce serveur seront aussi supprimés, définitivement."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.danger
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ActionButton {
                objectName: "delete_server_confirm"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                text: "Confirmer la suppression"
                base_color: Theme.danger
                text_color: "#FFFFFF"
                onClicked: {
                    AppWindow.delete_server(AppWindow.server_deletion_id)
                    AppWindow.server_deletion_id = ""
                }
            }
            Button {
                objectName: "delete_server_cancel"
                Layout.minimumWidth: 32
                Layout.minimumHeight: 32
                text: "Annuler"
                onClicked: AppWindow.server_deletion_id = ""
            }
        }
    }
}
