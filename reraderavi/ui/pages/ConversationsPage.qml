import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The open server's conversations and the senders awaiting confirmation.
Item {
    id: page
    objectName: "ConversationsPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: AppWindow.current_server_label
        }

        ScrollView {
            id: scroll
            objectName: "conversations_scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50
            Layout.minimumWidth: 50
            // The page's layout gives it the room; its content never asks for more.
            implicitWidth: 0
            implicitHeight: 0
            contentWidth: Math.max(availableWidth, column.Layout.minimumWidth + 40)
            contentHeight: Math.max(availableHeight, column.implicitHeight + 40)

            Item {
                width: scroll.contentWidth
                height: scroll.contentHeight

                ColumnLayout {
                    id: column
                    objectName: "conversations_column"
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 10

                    RowLayout {
                        objectName: "conversations_header"
                        Layout.fillWidth: true
                        spacing: 10

                        SectionTitle {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            Layout.minimumHeight: 38
                            verticalAlignment: Text.AlignVCenter
                            text: "Conversations"
                        }

                        ConversationsSyncButton {
                            objectName: "conversations_sync_button"
                            Layout.alignment: Qt.AlignTop
                            busy: AppWindow.conversations_sync_busy
                            onClicked: AppWindow.sync_conversations()
                        }

                        IconButton {
                            objectName: "new_conversation_button"
                            Layout.alignment: Qt.AlignTop
                            icon: "plus"
                            label: "Nouvelle conversation"
                            onClicked: AppWindow.switch_to_directory()
                        }
                    }

                    Loader {
                        objectName: "conversations_info_slot"
                        Layout.fillWidth: true
                        active: AppWindow.conversations_sync_report !== ""
                        visible: active
                        sourceComponent: Component {
                            HintText {
                                objectName: "conversations_info_line"
                                text: AppWindow.conversations_sync_report
                            }
                        }
                    }

                    Loader {
                        objectName: "conversations_status_slot"
                        Layout.fillWidth: true
                        active: AppWindow.conversations_status !== ""
                        visible: active
                        sourceComponent: Component {
                            StatusLine {
                                objectName: "conversations_status_line"
                                text: AppWindow.conversations_status
                            }
                        }
                    }

                    Loader {
                        objectName: "pending_contacts_slot"
                        Layout.fillWidth: true
                        active: AppWindow.pending_contacts_model.rowCount() > 0
                        visible: active
                        sourceComponent: Component {
                            PendingContactsPanel { objectName: "pending_contacts_panel" }
                        }
                    }

                    Loader {
                        objectName: "conversations_empty_slot"
                        Layout.fillWidth: true
                        active: AppWindow.threads_model.rowCount() === 0
                        visible: active
                        sourceComponent: Component {
                            HintText {
                                objectName: "conversations_empty_state"
                                text: "Aucune conversation pour l'instant. Utilisez + pour en démarrer une avec un contact."
                            }
                        }
                    }

                    Repeater {
                        model: AppWindow.threads_model

                        ListRow {
                            required property string contact_name
                            required property string thread_id
                            required property string age_text
                            required property bool unread

                            objectName: "conversation_row"
                            Layout.fillWidth: true
                            icon: "message-circle"
                            title: contact_name
                            hint: age_text
                            badge: unread ? "nouveau" : ""
                            emphasized: unread
                            onClicked: AppWindow.open_conversation(thread_id)
                        }
                    }
                }
            }
        }
    }
}
