import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The settings page's card of the permanent connection: its icon, title,
// explanation and switch.
Rectangle {
    id: card
    objectName: "permanent_connection_card"
    readonly property real minimum_width: 28 + 20 + 10 + 10 + connection_switch.Layout.minimumWidth

    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    RowLayout {
        id: row
        x: 14
        y: 14
        width: card.width - 28
        height: card.height - 28
        spacing: 10

        Icon {
            objectName: "permanent_connection_icon"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.maximumWidth: 20
            Layout.maximumHeight: 20
            Layout.alignment: Qt.AlignVCenter
            source: "refresh-cw"
            color: AppWindow.permanent_connection_checked ? Theme.success : Theme.accent
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 2

            Text {
                objectName: "permanent_connection_title"
                Layout.fillWidth: true
                text: "Connexion permanente"
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                color: Theme.text
                maximumLineCount: 1
                elide: Text.ElideRight
            }

            HintText {
                objectName: "permanent_connection_hint"
                Layout.fillWidth: true
                text: "Relève les messages dès leur arrivée, tant que l'application est ouverte et la clé déverrouillée. Sinon, la synchronisation reste manuelle."
            }
        }

        Switch {
            id: connection_switch
            objectName: "permanent_connection_switch"
            Layout.fillHeight: true
            Layout.minimumWidth: Math.max(40, implicitWidth)
            Layout.minimumHeight: Math.max(20, implicitHeight)
            checked: AppWindow.permanent_connection_checked
            // Only a toggle by the user: the window's property first, then the controller.
            onToggled: {
                AppWindow.permanent_connection_checked = checked
                AppWindow.set_permanent_connection(checked)
            }
        }
    }
}
