import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The card of the senders awaiting the user's decision, one row each.
Rectangle {
    id: card
    implicitHeight: content.implicitHeight + 28
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    radius: 12

    ColumnLayout {
        id: content
        x: 14
        y: 14
        width: card.width - 28
        spacing: 8

        RowLayout {
            spacing: 8

            Icon {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                source: "triangle-alert"
                color: Theme.warning
            }

            Text {
                objectName: "pending_title"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: "Nouveaux contacts à confirmer"
                textFormat: Text.PlainText
                font.weight: Font.Bold
                color: Theme.warning
                wrapMode: Text.NoWrap
            }
        }

        Repeater {
            model: AppWindow.pending_contacts_model

            PendingContactRow {
                Layout.fillWidth: true
                text_width: content.width
            }
        }
    }
}
