import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The settings page: the entries towards the key and theme pages, the
// permanent connection and the change of the application password.
Item {
    id: page
    objectName: "SettingsPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Réglages"
        }

        ScrollView {
            id: scroll
            objectName: "settings_scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            // Sized by the page's column, never by the content it scrolls.
            implicitWidth: 50
            implicitHeight: 50
            contentWidth: Math.max(availableWidth, column.minimum_width + 40)
            contentHeight: Math.max(availableHeight, column.implicitHeight + 40)

            Item {
                width: scroll.contentWidth
                height: scroll.contentHeight

                ColumnLayout {
                    id: column
                    objectName: "settings_column"
                    // The cards' minimum widths exceed the rows' (104 px without a badge).
                    readonly property real minimum_width: Math.max(connection_card.minimum_width,
                                                                   password_card.minimum_width)
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 12

                    ListRow {
                        id: key_entry
                        objectName: "key_entry"
                        Layout.fillWidth: true
                        icon: "key-round"
                        title: "Clé de chiffrement"
                        hint: "Créer, importer, déverrouiller, exporter, demande de signature"
                        onClicked: AppWindow.open_key_page()
                    }

                    ListRow {
                        id: theme_entry
                        objectName: "theme_entry"
                        Layout.fillWidth: true
                        icon: "palette"
                        title: "Thème"
                        hint: "Clair, sombre, bleu, vert"
                        onClicked: AppWindow.open_theme_page()
                    }

                    PermanentConnectionCard {
                        id: connection_card
                        Layout.fillWidth: true
                    }

                    AppPasswordCard {
                        id: password_card
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
