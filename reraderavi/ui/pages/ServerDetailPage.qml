import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The open server's details.
Item {
    objectName: "ServerDetailPage"

    component CardLine: RowLayout {
        property alias icon: line_icon.source
        property alias text: line_text.text
        spacing: 8
        Icon {
            id: line_icon
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            color: Theme.accent
        }
        BodyText {
            id: line_text
            Layout.fillWidth: true
            Layout.minimumHeight: 20
            font.pixelSize: 13
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: AppWindow.current_server_label
        }

        ScrollView {
            id: scroll
            objectName: "server_detail_scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            // The page's layout gives it the room; its content never asks for more.
            implicitWidth: 0
            implicitHeight: 0
            contentWidth: Math.max(availableWidth, column.Layout.minimumWidth + 40)
            contentHeight: column.implicitHeight + 40

            ColumnLayout {
                id: column
                objectName: "server_detail_column"
                x: 20
                y: 20
                width: scroll.contentWidth - 40
                spacing: 12

                Rectangle {
                    id: connection_card
                    objectName: "connection_card"
                    Layout.fillWidth: true
                    implicitHeight: card_layout.implicitHeight + 28
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.border
                    radius: 12

                    ColumnLayout {
                        id: card_layout
                        x: 14
                        y: 14
                        width: connection_card.width - 28
                        spacing: 8

                        CardLine {
                            objectName: "connection_line"
                            Layout.fillWidth: true
                            icon: "link"
                            text: AppWindow.server_connection_text
                        }
                        CardLine {
                            objectName: "identity_line"
                            Layout.fillWidth: true
                            icon: "circle-user-round"
                            text: AppWindow.server_identity_text
                        }
                    }
                }

                // The rows' widths come from the page: their texts are cut to it.
                ListRow {
                    objectName: "directory_row"
                    Layout.fillWidth: true
                    implicitWidth: 0
                    icon: "book-user"
                    title: "Répertoire"
                    hint: "Contacts et certificat admin de ce serveur"
                    onClicked: AppWindow.open_server_directory()
                }

                ListRow {
                    objectName: "update_connection_row"
                    Layout.fillWidth: true
                    implicitWidth: 0
                    icon: "link"
                    title: AppWindow.server_info_update_busy ? "Mise à jour en cours…" : "Mettre à jour la connexion"
                    hint: "Appliquer une nouvelle info serveur reçue de l'admin"
                    onClicked: AppWindow.update_server_connection()
                }

                Loader {
                    objectName: "server_info_update_slot"
                    active: AppWindow.server_info_update_status !== ""
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Component { ServerInfoUpdateLine {} }
                }

                Loader {
                    objectName: "rename_slot"
                    Layout.fillWidth: true
                    Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
                    // The form belongs to the server it was opened on.
                    sourceComponent: AppWindow.rename_server_id !== ""
                                     && AppWindow.rename_server_id === AppWindow.current_server_id
                                     ? rename_dialog : rename_row
                }

                ListRow {
                    objectName: "delete_server_row"
                    Layout.fillWidth: true
                    implicitWidth: 0
                    icon: "trash-2"
                    icon_color: Theme.danger
                    title: "Supprimer ce serveur"
                    onClicked: AppWindow.server_deletion_id = AppWindow.current_server_id
                }

                Loader {
                    objectName: "delete_confirmation_slot"
                    active: AppWindow.server_deletion_id !== ""
                            && AppWindow.server_deletion_id === AppWindow.current_server_id
                    visible: active
                    Layout.fillWidth: true
                    Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
                    sourceComponent: Component { DeleteServerConfirmation {} }
                }
            }
        }
    }

    Component { id: rename_row; RenameServerRow {} }
    Component { id: rename_dialog; RenameServerDialog {} }
}
