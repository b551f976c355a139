import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The rename form of the open server. A refused rename comes back here with
// the text typed and the refusal under the field.
Rectangle {
    id: panel
    objectName: "rename_server_dialog"
    implicitHeight: layout.implicitHeight + 28
    implicitWidth: layout.implicitWidth + 28
    Layout.minimumWidth: layout.Layout.minimumWidth + 28
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    radius: 12

    function validate() {
        AppWindow.rename_open_server(AppWindow.rename_server_id, AppWindow.rename_server_input)
        AppWindow.rename_server_id = ""
    }

    ColumnLayout {
        id: layout
        x: 14
        y: 14
        width: panel.width - 28
        spacing: 8

        TextField {
            objectName: "rename_server_field"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            Layout.minimumHeight: 32
            text: AppWindow.rename_server_input
            onTextEdited: AppWindow.rename_server_input = text
            onAccepted: panel.validate()
        }

        Loader {
            objectName: "rename_status_slot"
            active: AppWindow.servers_status !== ""
            visible: active
            Layout.fillWidth: true
            sourceComponent: Component {
                Text {
                    objectName: "rename_status"
                    text: AppWindow.servers_status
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
                objectName: "rename_validate"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                text: "Valider"
                onClicked: panel.validate()
            }
            Button {
                objectName: "rename_cancel"
                Layout.minimumWidth: 32
                Layout.minimumHeight: 32
                text: "Annuler"
                onClicked: AppWindow.rename_server_id = ""
            }
        }
    }
}
