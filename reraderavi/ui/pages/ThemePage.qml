import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The choice among the four themes.
Item {
    id: page
    objectName: "ThemePage"

    // Each entry's colours are those of its own theme, whatever the current one.
    ListModel {
        id: theme_options
        ListElement { name: "Clair"; accent: "#2563EB"; rail_background: "#334155"; background: "#F4F6FA" }
        ListElement { name: "Sombre"; accent: "#60A5FA"; rail_background: "#0B1220"; background: "#111827" }
        ListElement { name: "Bleu"; accent: "#1D4ED8"; rail_background: "#1E40AF"; background: "#EEF4FF" }
        ListElement { name: "Vert"; accent: "#15803D"; rail_background: "#166534"; background: "#EEF8F2" }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Thème"
        }

        ScrollView {
            id: scroll
            objectName: "theme_scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            // Sized by the page's column, never by the content it scrolls.
            implicitWidth: 50
            implicitHeight: 50
            contentWidth: Math.max(availableWidth, list.minimum_width + 40)
            contentHeight: Math.max(availableHeight, list.implicitHeight + 40)

            Item {
                width: scroll.contentWidth
                height: scroll.contentHeight

                ColumnLayout {
                    id: list
                    objectName: "theme_list"
                    // The selected row's: swatch, spacing, check mark and paddings.
                    readonly property real minimum_width: 12 + 76 + 14 + 14 + 20 + 12
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 12

                    HintText {
                        objectName: "theme_hint"
                        Layout.fillWidth: true
                        text: "Le thème choisi est mémorisé pour toutes les instances de l'application."
                    }

                    Repeater {
                        model: theme_options
                        delegate: ThemeRow {
                            required property var model
                            entry: model
                        }
                    }
                }
            }
        }
    }
}
