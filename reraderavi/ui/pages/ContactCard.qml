import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// One contact of the directory: who it is, how its document checked out, its
// key, and the conversation, export and removal with its confirmation.
CardFrame {
    id: card
    required property string file_name
    required property string fingerprint_text
    required property string firstname
    required property string kind_label
    required property string lastname
    required property string organisation
    required property string role
    required property string status_label
    required property bool status_ok

    readonly property string display_name: firstname + " " + lastname

    objectName: "contact_card_" + file_name

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        Icon {
            objectName: "contact_icon"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            source: "circle-user-round"
            color: card.status_ok ? Theme.success : Theme.warning
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "contact_name"
                Layout.fillWidth: true
                text: card.display_name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.weight: Font.DemiBold
                color: Theme.text
            }
            ContactDetailText {
                objectName: "contact_kind"
                Layout.fillWidth: true
                kind_label: card.kind_label
                role: card.role
                organisation: card.organisation
            }
            Text {
                objectName: "contact_status"
                Layout.fillWidth: true
                text: card.status_label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: card.status_ok ? Theme.success : Theme.warning
            }
            HintText {
                objectName: "contact_fingerprint"
                Layout.fillWidth: true
                font.pixelSize: 10
                text: card.fingerprint_text
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Item { Layout.fillWidth: true }
        IconButton {
            objectName: "discuss_button"
            icon: "message-circle"
            label: "Discuter"
            onClicked: AppWindow.discuss_with_contact(card.file_name)
        }
        IconButton {
            objectName: "export_button"
            icon: "download"
            label: "Exporter"
            onClicked: AppWindow.export_directory_document(card.file_name)
        }
        IconButton {
            objectName: "remove_button"
            icon: "trash-2"
            label: "Retirer du répertoire"
            icon_color: Theme.danger
            onClicked: {
                AppWindow.contact_removal_id = card.file_name
                AppWindow.contact_removal_label = card.display_name
            }
        }
    }
    Loader {
        objectName: "removal_confirmation_slot"
        Layout.fillWidth: true
        active: AppWindow.contact_removal_id === card.file_name
        visible: active
        sourceComponent: Component {
            RemoveContactConfirmation { file_name: card.file_name }
        }
    }
}
