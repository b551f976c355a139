import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The card of the open thread's failed sends, above its messages.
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
                color: Theme.danger
            }

            Text {
                objectName: "failed_sends_title"
                Layout.fillWidth: true
                text: "Envois échoués"
                textFormat: Text.PlainText
                font.weight: Font.Bold
                color: Theme.danger
                wrapMode: Text.NoWrap
            }
        }

        Repeater {
            model: AppWindow.failed_sends_model

            FailedSendRow {
                Layout.fillWidth: true
            }
        }
    }
}
