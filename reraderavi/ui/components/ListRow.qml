import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// A clickable entry of a page's list: an icon in a circle, a title with an
// optional badge, an optional muted second line, and a chevron. A click
// anywhere on the row emits clicked().
Rectangle {
    id: row
    // The leading icon's file name, for example "server".
    property string icon
    property color icon_color: Theme.accent
    property string title
    property string hint
    property string badge
    property bool emphasized: false
    signal clicked()

    // Padding 12 px all round, 12 px between circle, text column and chevron.
    // The texts' natural sizes come from unsized copies (title_measure,
    // hint_measure): the shown texts take their widths from the row, and a
    // text re-announces its implicit size at each new width, so reading theirs
    // here looped through the row's own implicit width.
    readonly property real title_line_height: Math.max(title_measure.implicitHeight, badge_cell.active ? 18 : 0)
    readonly property real text_column_height: title_line_height + (hint_cell.active ? 2 + hint_measure.implicitHeight : 0)
    readonly property real badge_space: badge_cell.active ? badge_cell.implicitWidth + 8 : 0

    implicitWidth: 12 + 36 + 12 + Math.max(title_measure.implicitWidth + badge_space,
                                           hint_cell.active ? hint_measure.implicitWidth : 0) + 12 + 20 + 12
    implicitHeight: 12 + Math.max(36, text_column_height, 20) + 12
    Layout.minimumWidth: 12 + 36 + 12 + badge_space + 12 + 20 + 12
    Layout.minimumHeight: 56

    radius: 12
    border.width: 1
    border.color: Theme.border
    color: touch.containsMouse ? Theme.surface_hover : Theme.surface

    Rectangle {
        objectName: "list_row_circle"
        x: 12
        y: 12
        width: 36
        height: 36
        radius: 18
        color: Theme.surface_hover

        Icon {
            objectName: "list_row_icon"
            x: 8
            y: 8
            width: 20
            height: 20
            source: row.icon
            color: row.icon_color
        }
    }

    Item {
        id: column
        objectName: "list_row_text_column"
        x: 60
        y: 12
        width: Math.max(0, row.width - 104)
        height: Math.max(0, row.height - 24)

        // The title line and the second line keep their heights, centred as one block.
        Item {
            id: title_line
            objectName: "list_row_title_line"
            y: (column.height - row.text_column_height) / 2
            width: column.width
            height: row.title_line_height

            Text {
                id: title_text
                objectName: "list_row_title"
                width: Math.max(0, title_line.width - row.badge_space)
                height: title_line.height
                text: row.title
                textFormat: Text.PlainText
                font.weight: row.emphasized ? Font.Bold : Font.DemiBold
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Loader {
                id: badge_cell
                objectName: "list_row_badge"
                active: row.badge !== ""
                x: title_line.width - width
                y: 0
                sourceComponent: Component {
                    ListRowBadge { text: row.badge }
                }
            }
        }

        Loader {
            id: hint_cell
            objectName: "list_row_hint"
            active: row.hint !== ""
            y: title_line.y + title_line.height + 2
            width: column.width
            sourceComponent: Component {
                ListRowHintText { text: row.hint }
            }
        }
    }

    Text {
        id: title_measure
        visible: false
        Accessible.ignored: true
        text: title_text.text
        textFormat: title_text.textFormat
        font: title_text.font
    }

    ListRowHintText {
        id: hint_measure
        visible: false
        Accessible.ignored: true
        text: row.hint
    }

    Icon {
        objectName: "list_row_chevron"
        x: row.width - 12 - 20
        y: 12
        width: 20
        height: 20
        source: "chevron-right"
        color: Theme.muted_text
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
