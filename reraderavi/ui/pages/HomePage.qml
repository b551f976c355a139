import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The home page: the user's servers, the key status and the last synchronisation report.
Item {
    objectName: "HomePage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavigationRail {
            objectName: "navigation_rail"
            title: "Accueil"
            show_back: false
            onServers_clicked: AppWindow.open_servers_page()
            onTheme_clicked: AppWindow.open_theme_page()
            onSettings_clicked: AppWindow.open_settings()
            onInformation_clicked: AppWindow.open_information_page()
            onLock_clicked: AppWindow.lock_application()
        }

        ScrollView {
            id: scroll
            objectName: "home_scroll"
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
                objectName: "home_column"
                x: 20
                y: 20
                width: scroll.contentWidth - 40
                spacing: 12

                RowLayout {
                    objectName: "key_status_row"
                    Layout.fillWidth: true
                    spacing: 8
                    readonly property color tone: AppWindow.content_key_unlocked ? Theme.success : Theme.warning

                    Icon {
                        objectName: "key_status_icon"
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        Layout.alignment: Qt.AlignTop
                        source: AppWindow.content_key_unlocked ? "lock-open" : "lock"
                        color: parent.tone
                        Accessible.role: Accessible.Graphic
                    }
                    Text {
                        objectName: "key_status_text"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 20
                        text: AppWindow.content_key_unlocked ? "Clé de chiffrement déverrouillée"
                                                             : "Clé de chiffrement verrouillée"
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        color: parent.tone
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                ActionButton {
                    objectName: "home_sync_button"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    text: AppWindow.home_busy ? "Synchronisation en cours…" : "Synchroniser"
                    has_icon: true
                    icon: "refresh-cw"
                    busy: AppWindow.home_busy
                    enabled: !AppWindow.home_busy
                    onClicked: AppWindow.load_home_servers()
                }

                Loader {
                    objectName: "home_sync_report_slot"
                    active: AppWindow.home_sync_report !== ""
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Component { HomeSyncReportCard {} }
                }

                Loader {
                    objectName: "home_status_slot"
                    active: AppWindow.home_status !== ""
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Component { HomeStatusLine {} }
                }

                SectionTitle {
                    objectName: "home_servers_heading"
                    Layout.fillWidth: true
                    text: "Mes serveurs"
                }

                Loader {
                    objectName: "home_empty_slot"
                    active: server_rows.count === 0
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: Component { HomeEmptyState {} }
                }

                Repeater {
                    id: server_rows
                    model: AppWindow.servers_model
                    delegate: HomeServerRow {
                        required property string url
                        required property string label
                        required property string server_id
                        Layout.fillWidth: true
                        server_url: url
                        server_label: label
                        server_key: server_id
                    }
                }
            }
        }
    }
}
