import QtQuick
import QtQuick.Controls

// The tooltip of an owner item (NavItem, IconButton, a page's own button),
// declared in the owner's root item: once the pointer has rested `delay` ms on
// the owner, a Tooltip opens over the window's content with its top-left
// corner 8 px below the pointer; it closes when the pointer leaves, never by
// itself. The bubble lets clicks through to what lies under it.
HoverHandler {
    id: hover
    property string text
    property int delay: 500
    // The owner's open Tooltip, or null.
    property Item popup: null
    readonly property bool shown: popup !== null

    function show() {
        close_popup()
        const owner = hover.parent
        const overlay = owner.Overlay.overlay
        const position = hover.point.position
        const place = owner.mapToItem(overlay, position.x, position.y + 8)
        popup = bubble.createObject(overlay, {x: place.x, y: place.y})
    }

    function hide() {
        wait.stop()
        close_popup()
    }

    function close_popup() {
        if (popup === null)
            return
        popup.visible = false
        popup.destroy()
        popup = null
    }

    // Every move while no tooltip is shown starts the wait again.
    function restart_wait() {
        if (!hovered || shown)
            return
        if (delay <= 0)
            show()
        else
            wait.restart()
    }

    // The window repeats the last hover position on every frame while anything
    // animates (a spinning icon); only a new position counts as a move.
    property point last_position: Qt.point(-1, -1)

    onHoveredChanged: {
        if (hovered) {
            last_position = point.position
            restart_wait()
        } else {
            hide()
        }
    }
    onPointChanged: {
        const position = point.position
        if (!hovered || (position.x === last_position.x && position.y === last_position.y))
            return
        last_position = position
        restart_wait()
    }
    // The bubble lives in the window's overlay, not in the owner: it goes with the owner.
    Component.onDestruction: close_popup()

    property Timer wait: Timer {
        interval: hover.delay
        onTriggered: if (hover.hovered) hover.show()
    }

    property Component bubble: Component {
        Tooltip {
            objectName: "tooltip_popup"
            width: Math.max(0, implicitWidth)
            height: Math.max(0, implicitHeight)
            text: hover.text
        }
    }
}
