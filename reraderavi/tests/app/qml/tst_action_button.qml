import QtQuick
import QtQuick.Layouts
import QtTest
import Velnari.Reraderavi

// ActionButton: background per state and theme (HSV shades), label and icon
// colours, sizes reported to a layout, the conditional icon, the busy spin.
Item {
    id: root
    width: 600
    height: 400

    Component {
        id: button_in_layout
        RowLayout {
            property alias button: button
            spacing: 0
            ActionButton { id: button }
        }
    }

    LaidOutTestCase {
        name: "ActionButton"
        when: windowShown

        function colour(value) { return String(value) }

        function make(properties) {
            const holder = createTemporaryObject(button_in_layout, root)
            for (const key in properties)
                holder.button[key] = properties[key]
            waitForItemPolished(holder)
            return holder.button
        }

        function cleanup() {
            AppWindow.choose_theme(0)
            mouseMove(root, root.width - 1, root.height - 1)
        }

        function label_of(button) { return findChild(button, "action_button_label") }

        function test_background_data() {
            return [
                // Clair: #2563EB brightened by 0.1 passes 255 in blue and stays there.
                {tag: "clair idle", theme: 0, base: "", state: "idle", expected: "#2563eb"},
                {tag: "clair hover", theme: 0, base: "", state: "hover", expected: "#296dff"},
                {tag: "vert hover", theme: 3, base: "", state: "hover", expected: "#178d43"},
                {tag: "bleu hover", theme: 2, base: "", state: "hover", expected: "#2056ee"},
                {tag: "bleu pressed", theme: 2, base: "", state: "pressed", expected: "#1841b4"},
                {tag: "sombre idle", theme: 1, base: "", state: "idle", expected: "#60a5fa"},
                {tag: "grey base pressed", theme: 0, base: "#808080", state: "pressed", expected: "#6b6b6b"},
                {tag: "grey base hover", theme: 0, base: "#808080", state: "hover", expected: "#8d8d8d"},
                {tag: "red base hover", theme: 0, base: "#F87171", state: "hover", expected: "#ff7c7c"},
                {tag: "red base pressed", theme: 0, base: "#F87171", state: "pressed", expected: "#cf5e5e"},
                {tag: "white base hover", theme: 0, base: "#FFFFFF", state: "hover", expected: "#ffffff"},
                {tag: "disabled clair", theme: 0, base: "", state: "disabled", expected: "#d9dee7"},
                {tag: "disabled sombre hover", theme: 1, base: "", state: "disabled hover", expected: "#374151"},
                {tag: "disabled bleu pressed", theme: 2, base: "", state: "disabled pressed", expected: "#c7d7f5"},
                {tag: "disabled other index", theme: 7, base: "", state: "disabled", expected: "#d9dee7"},
            ]
        }

        function test_background(data) {
            AppWindow.choose_theme(data.theme)
            const button = make({text: "Ajouter"})
            if (data.base !== "")
                button.base_color = data.base
            if (data.state.startsWith("disabled"))
                button.enabled = false
            if (data.state.endsWith("hover"))
                mouseMove(button, 5, 5)
            if (data.state.endsWith("pressed"))
                mousePress(button, 5, 5)
            compare(colour(button.color), data.expected)
            if (data.state.endsWith("pressed"))
                mouseRelease(button, 5, 5)
        }

        function test_colours_follow_theme_in_place() {
            const button = make({text: "Ajouter"})
            mouseMove(button, 5, 5)
            compare(colour(button.color), "#296dff")
            compare(colour(label_of(button).color), "#ffffff")
            AppWindow.choose_theme(1)
            // #60A5FA brightened: blue passes 255.
            compare(colour(button.color), "#6ab6ff")
            compare(colour(label_of(button).color), "#0b1220")
        }

        function test_label_and_icon_colours_data() {
            return [
                {tag: "enabled", enabled: true, busy: false, label: "#ffffff", icon: "#ffffff"},
                {tag: "disabled", enabled: false, busy: false, label: "#6b7280", icon: "#6b7280"},
                {tag: "disabled while busy", enabled: false, busy: true, label: "#6b7280", icon: "#ffffff"},
            ]
        }

        function test_label_and_icon_colours(data) {
            const button = make({text: "Synchroniser", icon: "refresh-cw", has_icon: true})
            button.enabled = data.enabled
            button.busy = data.busy
            compare(colour(label_of(button).color), data.label)
            const icon = findChild(button, "action_button_icon").item
            compare(colour(icon.color), data.icon)
            compare(colour(button.color), data.enabled ? "#2563eb" : "#d9dee7")
        }

        function test_size_data() {
            return [
                {tag: "label only", text: "Ajouter", has_icon: false, icon: ""},
                {tag: "icon set but not shown", text: "Ajouter", has_icon: false, icon: "plus"},
                {tag: "label and icon", text: "Ajouter", has_icon: true, icon: "plus"},
                {tag: "icon only", text: "", has_icon: true, icon: "plus"},
            ]
        }

        function test_size(data) {
            const button = make({text: data.text, icon: data.icon, has_icon: data.has_icon})
            const label_width = label_of(button).implicitWidth
            if (data.text === "")
                compare(label_width, 0)
            compare(button.width, label_width + 48 + (data.has_icon ? 28 : 0))
            verify(button.height >= 36)
            compare(findChild(button, "action_button_icon").item !== null, data.has_icon)
        }

        function test_content_centred() {
            const holder = createTemporaryObject(button_in_layout, root)
            const button = holder.button
            button.text = "Ajouter"
            button.icon = "plus"
            button.has_icon = true
            button.Layout.preferredWidth = 300
            button.Layout.preferredHeight = 50
            waitForItemPolished(holder)
            compare(button.width, 300)
            const label = label_of(button)
            const icon = findChild(button, "action_button_icon")
            const content = 20 + 8 + label.width
            compare(icon.x, (300 - content) / 2)
            compare(icon.y, 15)
            compare(label.x, icon.x + 28)
            compare(label.y, 0)
            compare(label.height, 50)
        }

        function test_click_data() {
            return [
                {tag: "enabled", enabled: true, clicks: 1},
                {tag: "disabled", enabled: false, clicks: 0},
            ]
        }

        function test_click(data) {
            const button = make({text: "Ajouter"})
            button.enabled = data.enabled
            let clicks = 0
            button.clicked.connect(() => ++clicks)
            mouseClick(button)
            compare(clicks, data.clicks)
        }

        function test_busy_icon_spins_with_the_clock() {
            const button = make({text: "Synchroniser", icon: "refresh-cw", has_icon: true})
            const icon = findChild(button, "action_button_icon").item
            compare(icon.rotation, 0)
            button.busy = true
            tryVerify(() => icon.rotation > 0)
            const clock = findChild(icon, "spin_clock")
            const first = icon.rotation
            tryVerify(() => icon.rotation !== first)
            fuzzyCompare(icon.rotation, clock.elapsedTime * 360, 0.001)
            button.busy = false
            compare(icon.rotation, 0)
        }
    }
}
