import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// One conversation: its failed sends, its messages (kept at the newest one
// until the user scrolls), the status line and the composer.
Item {
    id: page
    objectName: "ThreadPage"

    // The rail, and under it the content column; not one layout inside
    // another, so that the column lays its sections out again whenever one
    // appears or grows.
    PageRail {
        id: rail
        objectName: "navigation_rail"
        width: page.width
        height: 52
        title: AppWindow.current_thread_title
        show_sync: true
        sync_busy: AppWindow.thread_sync_busy
        onSync_clicked: AppWindow.sync_thread()
    }

    Item {
        anchors.fill: parent
        anchors.topMargin: 52

        ColumnLayout {
            id: content
            objectName: "thread_content"
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10

            Loader {
                objectName: "failed_sends_slot"
                Layout.fillWidth: true
                active: AppWindow.failed_sends_model.rowCount() > 0
                visible: active
                sourceComponent: Component {
                    FailedSendsPanel { objectName: "failed_sends_panel" }
                }
            }

            // Only the bubbles in view exist, so that a long thread opens at
            // once; it looks and scrolls as one column of every bubble.
            ListView {
                id: message_list
                objectName: "message_list"
                // Cleared for good by the user's first scroll.
                property bool follows_newest: true
                // Where the user left the view: a reloaded list comes back there.
                property real user_y: 0

                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                Layout.minimumWidth: 50
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: AppWindow.messages_model
                delegate: MessageBubble {
                    width: ListView.view ? ListView.view.width : 0
                }

                ScrollBar.vertical: ScrollBar {
                    objectName: "message_scroll_bar"
                    policy: ScrollBar.AsNeeded
                    onPressedChanged: {
                        message_list.follows_newest = false
                        message_list.user_y = message_list.contentY
                    }
                }

                function show_newest() {
                    if (follows_newest && count > 0)
                        positionViewAtEnd()
                }

                function back_to_user_place() {
                    if (!follows_newest)
                        contentY = Math.min(user_y, Math.max(originY, originY + contentHeight - height))
                }

                onMovementStarted: follows_newest = false
                onMovementEnded: user_y = contentY
                onCountChanged: Qt.callLater(show_newest)
                onModelChanged: {
                    Qt.callLater(show_newest)
                    Qt.callLater(back_to_user_place)
                }
                onContentHeightChanged: Qt.callLater(show_newest)
                onHeightChanged: Qt.callLater(show_newest)
                Component.onCompleted: Qt.callLater(show_newest)
            }

            Loader {
                objectName: "thread_status_slot"
                Layout.fillWidth: true
                active: AppWindow.thread_status !== ""
                visible: active
                sourceComponent: Component {
                    StatusLine {
                        objectName: "thread_status_line"
                        text: AppWindow.thread_status
                    }
                }
            }

            // The composer's two measures, never shown: one line, and the draft
            // wrapped at the field's width.
            Item {
                Layout.fillWidth: true
                Layout.minimumHeight: 0
                Layout.maximumHeight: 0
                clip: true

                Text {
                    id: line_probe
                    objectName: "line_probe"
                    x: (parent.width - implicitWidth) / 2
                    text: "Ag"
                    font: message_field.font
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumHeight: 0
                Layout.maximumHeight: 0
                clip: true

                Text {
                    id: draft_probe
                    objectName: "draft_probe"
                    x: (parent.width - width) / 2
                    width: field_view.width
                    text: AppWindow.message_draft === "" ? "Ag" : AppWindow.message_draft
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: message_field.font
                }
            }

            // The field stretches, the send button keeps 38 x 38 at the bottom right.
            Item {
                id: composer_row
                objectName: "composer_row"
                readonly property real line: line_probe.implicitHeight
                readonly property real chrome: 0.6 * line + 16
                // One line at least, ten at most; beyond, the field scrolls its text.
                readonly property real field_height:
                    Math.max(line + chrome, Math.min(draft_probe.implicitHeight + chrome, 10 * line + chrome))

                Layout.fillWidth: true
                implicitHeight: Math.max(field_height, 38)

                ScrollView {
                    id: field_view
                    objectName: "message_field_view"
                    width: Math.max(0, composer_row.width - 8 - 38)
                    height: composer_row.field_height

                    TextArea {
                        id: message_field
                        objectName: "message_field"
                        text: AppWindow.message_draft
                        placeholderText: "Message"
                        wrapMode: TextArea.Wrap
                        textFormat: TextEdit.PlainText
                        onTextChanged: if (text !== AppWindow.message_draft) AppWindow.message_draft = text
                    }
                }

                IconButton {
                    objectName: "send_button"
                    x: composer_row.width - 38
                    y: Math.max(0, composer_row.height - 38)
                    icon: "send"
                    label: AppWindow.send_busy ? "Envoi en cours…" : "Envoyer"
                    enabled: !AppWindow.send_busy
                    onClicked: AppWindow.send_message()
                }
            }
        }
    }
}
