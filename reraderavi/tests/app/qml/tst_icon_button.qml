import QtQuick
import QtQuick.Layouts
import QtTest
import Velnari.Reraderavi

// IconButton: its 38 px disc, hover background and icon tint while enabled or
// not, clicks only while enabled, and a tooltip that a disabled button still
// shows and whose text follows the label.
Item {
    id: root
    width: 400
    height: 300

    Component {
        id: button_in_layout
        RowLayout {
            property alias button: button
            x: 50
            y: 50
            IconButton {
                id: button
                icon: "send"
                label: "Envoyer"
            }
        }
    }

    LaidOutTestCase {
        name: "IconButton"
        when: windowShown

        function colour(value) { return String(value) }
        function icon_of(button) { return findChild(button, "icon_button_icon") }

        function make(properties) {
            const holder = createTemporaryObject(button_in_layout, root)
            for (const key in properties)
                holder.button[key] = properties[key]
            waitForItemPolished(holder)
            return holder.button
        }

        function cleanup() {
            mouseMove(root, 1, 1)
            AppWindow.choose_theme(0)
        }

        function test_states_data() {
            return [
                {tag: "enabled", enabled: true, hovered: false, background: "#00000000", icon: "#2563eb", clicks: 1},
                {tag: "enabled under the pointer", enabled: true, hovered: true, background: "#e8eef8", icon: "#2563eb", clicks: 1},
                {tag: "disabled", enabled: false, hovered: false, background: "#00000000", icon: "#6b7280", clicks: 0},
                {tag: "disabled under the pointer", enabled: false, hovered: true, background: "#00000000", icon: "#6b7280", clicks: 0},
            ]
        }

        function test_states(data) {
            const button = make({enabled: data.enabled})
            compare([button.width, button.height, button.radius, button.border.width], [38, 38, 19, 1])
            compare(colour(button.border.color), "#d9dee7")
            if (data.hovered)
                mouseMove(button, 19, 19)
            compare(colour(button.color), data.background)
            const icon = icon_of(button)
            compare([icon.x, icon.y, icon.width, icon.height], [9, 9, 20, 20])
            compare(colour(icon.color), data.icon)
            let clicks = 0
            button.clicked.connect(() => ++clicks)
            mouseClick(button, 19, 19)
            compare(clicks, data.clicks)
        }

        function test_own_icon_colour_and_theme() {
            const button = make({icon: "trash-2", label: "Retirer du répertoire"})
            button.icon_color = Qt.binding(() => Theme.danger)
            compare(colour(icon_of(button).color), "#b91c1c")
            AppWindow.choose_theme(1)
            compare(colour(icon_of(button).color), "#f87171")
            compare(colour(button.border.color), "#374151")
            mouseMove(button, 19, 19)
            compare(colour(button.color), "#2b3a52")
        }

        function test_disabled_button_still_shows_its_tooltip() {
            const button = make({enabled: false})
            const hover = findChild(button, "hover_delay")
            mouseMove(button, 10, 12)
            wait(400)
            verify(!hover.shown)
            tryVerify(() => hover.shown)
            const place = hover.popup.mapToItem(button, 0, 0)
            compare([place.x, place.y], [10, 20])
        }

        function test_open_tooltip_text_follows_the_label() {
            const button = make({})
            const hover = findChild(button, "hover_delay")
            mouseMove(button, 10, 12)
            tryVerify(() => hover.shown)
            const text = findChild(hover.popup, "tooltip_text")
            compare(text.text, "Envoyer")
            button.label = "Envoi en cours…"
            button.enabled = false
            compare(text.text, "Envoi en cours…")
            verify(hover.shown)
            compare(colour(icon_of(button).color), "#6b7280")
        }
    }
}
