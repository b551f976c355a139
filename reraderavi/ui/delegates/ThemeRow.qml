import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// One theme of the theme page: a miniature of the theme (its window
// background, bar and accent), its name and, on the current theme, a check
// mark. A click applies the theme.
Rectangle {
    id: row
    required property int index
    // name, accent, rail_background and background of the theme shown.
    required property var entry
    readonly property bool selected: Theme.index === index

    implicitWidth: 12 + 76 + 14 + name.implicitWidth + (selected ? 14 + 20 : 0) + 12
    implicitHeight: 72
    Layout.fillWidth: true
    Layout.minimumWidth: 12 + 76 + 14 + (selected ? 14 + 20 : 0) + 12
    Layout.minimumHeight: 72
    Layout.maximumHeight: 72

    radius: 12
    color: touch.containsMouse ? Theme.surface_hover : Theme.surface
    border.width: selected ? 2 : 1
    border.color: selected ? Theme.accent : Theme.border

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 14

        // The swatch keeps its own theme's colours whatever the current theme.
        Item {
            objectName: "theme_swatch"
            Layout.preferredWidth: 76
            Layout.minimumWidth: 76
            Layout.maximumWidth: 76
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop

            Rectangle {
                objectName: "theme_swatch_body"
                anchors.fill: parent
                radius: 8
                color: row.entry.background
            }
            // Square at the bottom, rounded with the swatch at the top.
            Item {
                width: parent.width
                height: 14
                clip: true
                Rectangle {
                    objectName: "theme_swatch_band"
                    width: parent.width
                    height: 28
                    radius: 8
                    color: row.entry.rail_background
                }
            }
            Rectangle {
                objectName: "theme_swatch_accent"
                x: 10
                y: 24
                width: 40
                height: 10
                radius: 5
                color: row.entry.accent
            }
            Rectangle {
                objectName: "theme_swatch_frame"
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Theme.border
            }
        }

        Text {
            id: name
            objectName: "theme_name"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop
            text: row.entry.name
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.text
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }

        Loader {
            objectName: "theme_check_mark"
            active: row.selected
            visible: active
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.minimumWidth: 20
            Layout.maximumWidth: 20
            Layout.maximumHeight: 20
            Layout.alignment: Qt.AlignTop
            sourceComponent: Component {
                Icon {
                    source: "check"
                    color: Theme.accent
                }
            }
        }
    }

    MouseArea {
        id: touch
        objectName: "theme_row_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: AppWindow.choose_theme(row.index)
    }
}
