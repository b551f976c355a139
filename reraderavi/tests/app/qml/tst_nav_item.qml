import QtQuick
import QtQuick.Controls
import QtTest
import Velnari.Reraderavi

// NavItem and its tooltip: shown only after the pointer has rested 500 ms,
// 8 px below the pointer, closed when the pointer leaves and never by a click,
// plain text, one per owner, the standard light or dark colours; the busy spin.
Item {
    id: root
    width: 500
    height: 300

    Component {
        id: nav_item
        NavItem {
            x: 100
            y: 100
            width: 40
            height: 36
            icon: "palette"
            label: "Thème"
        }
    }

    Component {
        id: icon_button
        IconButton {
            x: 100
            y: 100
            icon: "send"
            label: "Envoyer"
        }
    }

    Text {
        id: plain_reference
        visible: false
        textFormat: Text.PlainText
    }

    LaidOutTestCase {
        name: "NavItem"
        when: windowShown

        function colour(value) { return String(value) }
        function hover_of(owner) { return findChild(owner, "hover_delay") }
        function bubble_text(popup) { return findChild(popup, "tooltip_text") }
        function place(popup, owner) { const p = popup.mapToItem(owner, 0, 0); return [p.x, p.y] }

        function cleanup() {
            mouseMove(root, root.width - 1, root.height - 1)
            AppWindow.choose_theme(0)
        }

        function test_tooltip_after_resting_data() {
            return [
                {tag: "navigation item", component: nav_item, label: "Thème"},
                {tag: "icon button", component: icon_button, label: "Envoyer"},
            ]
        }

        function test_tooltip_after_resting(data) {
            const owner = createTemporaryObject(data.component, root)
            const hover = hover_of(owner)
            mouseMove(owner, 12, 10)
            wait(400)
            verify(!hover.shown, "no tooltip before 500 ms")
            tryVerify(() => hover.shown)
            const popup = hover.popup
            verify(popup.visible)
            compare(place(popup, owner), [12, 18])
            compare(bubble_text(popup).text, data.label)
            compare(popup.width, bubble_text(popup).implicitWidth + 18)
            compare(popup.height, bubble_text(popup).implicitHeight + 12)

            mouseMove(owner, 14, 11)
            verify(hover.shown, "moving over the owner keeps the tooltip")
            mouseMove(root, 5, 5)
            verify(!hover.shown, "leaving closes the tooltip")
        }

        function test_enter_and_leave_within_the_delay_shows_nothing() {
            const owner = createTemporaryObject(nav_item, root)
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            mouseMove(root, 5, 5)
            wait(800)
            verify(!hover.shown)
        }

        function test_moving_restarts_the_wait() {
            const owner = createTemporaryObject(nav_item, root)
            const hover = hover_of(owner)
            for (let step = 0; step < 6; ++step) {
                mouseMove(owner, 5 + 5 * step, 10)
                wait(200)
            }
            verify(!hover.shown, "no tooltip while the pointer keeps moving")
            tryVerify(() => hover.shown)
            compare(place(hover.popup, owner), [30, 18])
        }

        function test_click_keeps_tooltip_and_reaches_the_item() {
            const owner = createTemporaryObject(nav_item, root)
            let clicks = 0
            owner.clicked.connect(() => ++clicks)
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            tryVerify(() => hover.shown)
            const popup = hover.popup
            mouseClick(owner, 10, 10)
            compare(clicks, 1)
            verify(hover.shown && hover.popup === popup)
            // The bubble, 8 px below the pointer, lets a click through to the item.
            mouseClick(owner, 14, 24)
            compare(clicks, 2)
            verify(hover.popup === popup)
        }

        function test_one_tooltip_per_owner() {
            const owner = createTemporaryObject(nav_item, root)
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            tryVerify(() => hover.shown)
            const first = hover.popup
            hover.show()
            verify(hover.popup !== first)
            const shown = Array.from(root.Overlay.overlay.children).filter(item => item.visible)
            compare(shown.length, 1)
            compare(shown[0], hover.popup)
        }

        function test_label_shown_as_written() {
            const owner = createTemporaryObject(nav_item, root, {label: "<b>Thème</b> &amp;"})
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            tryVerify(() => hover.shown)
            const text = bubble_text(hover.popup)
            compare(text.text, "<b>Thème</b> &amp;")
            plain_reference.text = "<b>Thème</b> &amp;"
            compare(text.implicitWidth, plain_reference.implicitWidth)
        }

        function test_bubble_colours_data() {
            return [
                {tag: "clair", theme: 0, background: "#f0f0f0", border: "#73000000", text: "#e6000000"},
                {tag: "sombre", theme: 1, background: "#2c2c2c", border: "#14ffffff", text: "#ffffff"},
                {tag: "bleu", theme: 2, background: "#f0f0f0", border: "#73000000", text: "#e6000000"},
                {tag: "vert", theme: 3, background: "#f0f0f0", border: "#73000000", text: "#e6000000"},
            ]
        }

        function test_bubble_colours(data) {
            AppWindow.choose_theme(data.theme)
            const owner = createTemporaryObject(nav_item, root)
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            tryVerify(() => hover.shown)
            const bubble = hover.popup
            compare(colour(bubble.color), data.background)
            compare(colour(bubble.border.color), data.border)
            compare(bubble.border.width, 1)
            compare(bubble.radius, 4)
            compare(colour(bubble_text(hover.popup).color), data.text)
            compare(bubble_text(hover.popup).x, 9)
            compare(bubble_text(hover.popup).y, 6)
        }

        function test_busy_item_spins_ignores_clicks_and_still_shows_its_name() {
            const owner = createTemporaryObject(nav_item, root, {icon: "refresh-cw", label: "Synchroniser"})
            let clicks = 0
            owner.clicked.connect(() => ++clicks)
            const spinner = findChild(owner, "nav_item_spinner")
            const clock = findChild(owner, "spin_clock")
            compare(spinner.rotation, 0)

            owner.busy = true
            tryVerify(() => spinner.rotation > 0)
            const first = spinner.rotation
            tryVerify(() => spinner.rotation !== first)
            fuzzyCompare(spinner.rotation, clock.elapsedTime * 360, 0.001)
            mouseClick(owner, 20, 18)
            compare(clicks, 0)
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            tryVerify(() => hover.shown)

            owner.busy = false
            compare(spinner.rotation, 0)
            mouseClick(owner, 20, 18)
            compare(clicks, 1)
        }

        function test_tooltip_goes_with_its_owner() {
            const owner = createTemporaryObject(nav_item, root)
            const hover = hover_of(owner)
            mouseMove(owner, 10, 10)
            tryVerify(() => hover.shown)
            owner.destroy()
            tryVerify(() => Array.from(root.Overlay.overlay.children).every(item => !item.visible))
        }

        function test_hover_highlight() {
            const owner = createTemporaryObject(nav_item, root)
            const highlight = findChild(owner, "nav_item_highlight")
            compare(colour(highlight.color), "#00000000")
            mouseMove(owner, 10, 10)
            compare(colour(highlight.color), "#26ffffff")
            AppWindow.choose_theme(1)
            compare(colour(highlight.color), "#26ffffff")
        }
    }
}
