import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The servers page: the servers and the addition of a server.
Item {
    objectName: "ServersPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Serveurs"
        }

        ScrollView {
            id: scroll
            objectName: "servers_scroll"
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
                objectName: "servers_column"
                x: 20
                y: 20
                width: scroll.contentWidth - 40
                spacing: 12

                Loader {
                    objectName: "servers_status_slot"
                    active: AppWindow.servers_status !== ""
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Component { ServersStatusLine {} }
                }

                Loader {
                    objectName: "servers_empty_slot"
                    active: server_rows.count === 0
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Component { ServersEmptyState {} }
                }

                Repeater {
                    id: server_rows
                    model: AppWindow.servers_model
                    delegate: ServerRow {
                        required property string url
                        required property string label
                        required property string server_id
                        Layout.fillWidth: true
                        server_url: url
                        server_label: label
                        server_key: server_id
                    }
                }

                Rectangle {
                    id: add_card
                    objectName: "add_server_card"
                    Layout.fillWidth: true
                    Layout.minimumWidth: add_layout.Layout.minimumWidth + 28
                    implicitHeight: add_layout.implicitHeight + 28
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.border
                    radius: 12

                    ColumnLayout {
                        id: add_layout
                        x: 14
                        y: 14
                        width: add_card.width - 28
                        spacing: 8

                        SectionTitle {
                            Layout.fillWidth: true
                            text: "Ajouter un serveur"
                        }
                        HintText {
                            Layout.fillWidth: true
                            text: "Choisissez le dossier remis par l'admin : il contient l'info serveur, le certificat admin et votre certificat d'organisation, reconnus automatiquement."
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            Icon {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                Layout.alignment: Qt.AlignVCenter
                                source: "folder-open"
                                color: Theme.muted_text
                            }
                            BodyText {
                                objectName: "admin_folder_text"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignVCenter
                                text: AppWindow.admin_folder_path !== "" ? AppWindow.admin_folder_path
                                                                         : "Aucun dossier sélectionné"
                            }
                            Button {
                                objectName: "choose_admin_folder_button"
                                Layout.fillHeight: true
                                text: "Choisir…"
                                onClicked: AppWindow.choose_admin_folder()
                            }
                        }
                        ActionButton {
                            objectName: "add_server_button"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 36
                            has_icon: true
                            icon: "plus"
                            text: AppWindow.servers_busy ? "Ajout en cours…" : "Ajouter"
                            enabled: !AppWindow.servers_busy && AppWindow.admin_folder_path !== ""
                            onClicked: AppWindow.add_server_from_folder()
                        }
                    }
                }
            }
        }
    }
}
