import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// One sender awaiting confirmation: the name with the organisation line and
// the key fingerprint that the directory card shows (a namesake differs
// there), the start of the held message, and the two decisions.
ColumnLayout {
    id: row
    required property string sender_name
    required property string kind_label
    required property string role
    required property string organisation
    required property string fingerprint_text
    required property string preview
    required property string key
    // The card's inner width. At the least window width the two buttons need
    // more than that, which widens the row: the name and the preview keep to it.
    property real text_width: Number.POSITIVE_INFINITY

    spacing: 4

    Text {
        objectName: "pending_sender_name"
        Layout.fillWidth: true
        Layout.maximumWidth: row.text_width
        text: row.sender_name
        textFormat: Text.PlainText
        font.weight: Font.DemiBold
        color: Theme.text
        // One line cut at its end, as the bar's title: a long name stays inside the card.
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    ContactDetailText {
        objectName: "pending_detail"
        Layout.fillWidth: true
        kind_label: row.kind_label
        role: row.role
        organisation: row.organisation
    }

    HintText {
        objectName: "pending_fingerprint"
        Layout.fillWidth: true
        font.pixelSize: 10
        text: row.fingerprint_text
    }

    HintText {
        objectName: "pending_preview"
        Layout.fillWidth: true
        Layout.maximumWidth: row.text_width
        text: row.preview
    }

    RowLayout {
        spacing: 8

        ActionButton {
            objectName: "confirm_contact_button"
            text: "Confirmer et ajouter"
            icon: "check"
            has_icon: true
            base_color: Theme.success
            text_color: "#FFFFFF"
            onClicked: AppWindow.confirm_contact(row.key)
        }

        Button {
            objectName: "reject_contact_button"
            text: "Rejeter"
            onClicked: AppWindow.reject_contact(row.key)
        }
    }
}
