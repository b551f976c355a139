import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The look of the pages' cards and panels: a surface with a 1 px border and
// 12 px corners, its children stacked 8 px apart 14 px inside every edge and
// stretched to the inner width. An absent (invisible) child takes no room.
Rectangle {
    id: card
    default property alias content: column.data
    property alias spacing: column.spacing

    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 28
    Layout.fillWidth: true
    Layout.minimumWidth: column.Layout.minimumWidth + 28
    Layout.minimumHeight: implicitHeight
    radius: 12
    border.width: 1
    border.color: Theme.border
    color: Theme.surface

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: Math.max(0, card.width - 28)
        spacing: 8
    }
}
