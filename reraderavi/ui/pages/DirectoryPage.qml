import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The open server's directory: the way to its conversations, the user's own
// certificate, the administrators' certificates, the contacts, and the import
// of a contact's document.
Item {
    id: page
    objectName: "DirectoryPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Répertoire — " + AppWindow.current_server_label
        }

        Flickable {
            id: scroll
            objectName: "directory_scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: content.width
            contentHeight: content.height
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}

            Item {
                id: content
                width: Math.max(scroll.width, 238)
                height: Math.max(scroll.height, column.implicitHeight + 40)

                ColumnLayout {
                    id: column
                    x: 20
                    y: 20
                    width: content.width - 40
                    spacing: 12

                    ListRow {
                        objectName: "conversations_row"
                        Layout.fillWidth: true
                        icon: "message-circle"
                        title: "Fils de discussion"
                        onClicked: AppWindow.switch_to_conversations()
                    }
                    CardStatusLine {
                        objectName: "directory_status_line"
                        text: AppWindow.directory_status
                    }
                    SectionTitle {
                        Layout.fillWidth: true
                        text: "Ma clé"
                    }
                    CardFrame {
                        objectName: "own_certificate_card"

                        BodyText {
                            objectName: "own_certificate_text"
                            Layout.fillWidth: true
                            font.pixelSize: 13
                            text: AppWindow.server_identity_text
                        }
                        Button {
                            objectName: "export_certificate_button"
                            Layout.alignment: Qt.AlignLeft
                            Layout.minimumWidth: 32
                            Layout.minimumHeight: 32
                            Layout.maximumWidth: Math.max(32, implicitWidth)
                            visible: AppWindow.server_identity_text !== ""
                                     && AppWindow.server_identity_text !== "Aucun certificat d'organisation pour ce serveur"
                            text: "Exporter mon certificat pour ce serveur"
                            onClicked: AppWindow.export_my_certificate()
                        }
                    }
                    SectionTitle {
                        Layout.fillWidth: true
                        text: "Admin"
                    }
                    HintText {
                        objectName: "admins_empty_state"
                        Layout.fillWidth: true
                        visible: admins.count === 0
                        text: "Aucun certificat admin importé."
                    }
                    Repeater {
                        id: admins
                        model: AppWindow.directory_admins_model
                        delegate: AdminCertificateRow {}
                    }
                    SectionTitle {
                        Layout.fillWidth: true
                        text: "Utilisateurs"
                    }
                    HintText {
                        objectName: "contacts_empty_state"
                        Layout.fillWidth: true
                        visible: contacts.count === 0
                        text: "Aucun contact pour ce serveur. Importez un certificat de contact ci-dessous."
                    }
                    Repeater {
                        id: contacts
                        model: AppWindow.directory_users_model
                        delegate: ContactCard {}
                    }
                    CardFrame {
                        objectName: "import_card"

                        SectionTitle {
                            Layout.fillWidth: true
                            text: "Importer un certificat de contact"
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            BodyText {
                                objectName: "key_document_line"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignVCenter
                                text: AppWindow.key_document_path !== "" ? AppWindow.key_document_path : "Aucun fichier sélectionné"
                            }
                            Button {
                                objectName: "choose_key_document_button"
                                Layout.minimumWidth: 32
                                Layout.minimumHeight: 32
                                text: "Choisir…"
                                onClicked: AppWindow.choose_key_document()
                            }
                        }
                        ActionButton {
                            objectName: "import_document_button"
                            Layout.fillWidth: true
                            has_icon: true
                            icon: "upload"
                            busy: AppWindow.directory_busy
                            enabled: !AppWindow.directory_busy && AppWindow.key_document_path !== ""
                            text: AppWindow.directory_busy ? "Import en cours…" : "Importer"
                            onClicked: AppWindow.import_key_document()
                        }
                    }
                }
            }
        }
    }
}
