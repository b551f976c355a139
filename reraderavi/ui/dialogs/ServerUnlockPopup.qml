import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The key-password panel of a home server row: unlocks the encryption key,
// after which the controller opens the server's conversations.
Rectangle {
    id: panel
    objectName: "server_unlock_popup"
    property string server_key
    property string server_label

    implicitHeight: layout.implicitHeight + 28
    implicitWidth: layout.implicitWidth + 28
    Layout.minimumWidth: Math.max(160, field.implicitWidth, layout.Layout.minimumWidth) + 28
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    radius: 12

    function unlock() { AppWindow.unlock_key_for_server(panel.server_key, panel.server_label) }

    ColumnLayout {
        id: layout
        x: 14
        y: 14
        width: panel.width - 28
        spacing: 8

        HintText {
            objectName: "server_unlock_explanation"
            Layout.fillWidth: true
            text: "Mot de passe de la clé de chiffrement, pour ouvrir ce serveur :"
        }

        TextField {
            id: field
            objectName: "server_unlock_password"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            Layout.minimumHeight: 32
            echoMode: TextInput.Password
            Accessible.passwordEdit: true
            text: AppWindow.server_unlock_password_input
            onTextEdited: AppWindow.server_unlock_password_input = text
            // Enter does nothing while an unlock runs.
            onAccepted: if (!AppWindow.server_unlock_busy) panel.unlock()
        }

        Loader {
            objectName: "server_unlock_status_slot"
            active: AppWindow.server_unlock_status !== ""
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                Text {
                    objectName: "server_unlock_status"
                    text: AppWindow.server_unlock_status
                    visible: AppWindow.server_unlock_status !== ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.danger
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ActionButton {
                objectName: "server_unlock_button"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                text: AppWindow.server_unlock_busy ? "…" : "Déverrouiller"
                enabled: !AppWindow.server_unlock_busy
                onClicked: panel.unlock()
            }
            Button {
                objectName: "server_unlock_cancel"
                Layout.minimumWidth: 32
                Layout.minimumHeight: 32
                text: "Annuler"
                onClicked: {
                    AppWindow.server_unlock_server_id = ""
                    AppWindow.server_unlock_password_input = ""
                }
            }
        }
    }
}
