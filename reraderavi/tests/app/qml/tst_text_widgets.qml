import QtQuick
import QtTest
import Velnari.Reraderavi
import "qrc:/qt/qml/Velnari/Reraderavi/ui/components/form_width.js" as FormWidth

// The text widgets and Icon: theme colours for every index, recoloured in
// place; wrapping; the tinted icon; the password field width rule.
Item {
    id: root
    width: 400
    height: 400

    Column {
        id: texts
        width: 120
        PageTitle { id: page_title; width: parent.width; text: "Mot de passe" }
        SectionTitle { id: section_title; width: parent.width; text: "Serveurs" }
        BodyText { id: body_text; width: parent.width; text: "Texte" }
        HintText { id: hint_text; width: parent.width; text: "Aide" }
    }

    // A backdrop that no tint of the tests uses, so the outline's pixels stand out.
    Rectangle {
        x: 200
        y: 10
        width: 48
        height: 48
        color: "#ff00ff"

        Icon {
            id: icon
            anchors.fill: parent
            source: "info"
        }
    }

    LaidOutTestCase {
        name: "TextWidgets"
        when: windowShown

        function colour(value) { return String(value) }

        function cleanup() {
            AppWindow.choose_theme(0)
            hint_text.text = "Aide"
            icon.color = Qt.binding(() => Theme.text)
        }

        function test_colours_data() {
            return [
                {tag: "clair", theme: 0, text: "#1f2937", muted: "#6b7280"},
                {tag: "sombre", theme: 1, text: "#f3f4f6", muted: "#9ca3af"},
                {tag: "bleu", theme: 2, text: "#0f1e3d", muted: "#4b5e80"},
                {tag: "vert", theme: 3, text: "#0f2a1c", muted: "#4a6b58"},
                {tag: "index 7", theme: 7, text: "#1f2937", muted: "#6b7280"},
                {tag: "index -1", theme: -1, text: "#1f2937", muted: "#6b7280"},
            ]
        }

        function test_colours(data) {
            const shown = [page_title, section_title, body_text, hint_text]
            AppWindow.choose_theme(data.theme)
            compare(colour(page_title.color), data.text)
            compare(colour(section_title.color), data.text)
            compare(colour(body_text.color), data.text)
            compare(colour(hint_text.color), data.muted)
            compare(colour(icon.color), data.text)
            compare([page_title, section_title, body_text, hint_text], shown)
        }

        function test_sizes() {
            compare([page_title.font.pixelSize, page_title.font.weight], [20, Font.Bold])
            compare([section_title.font.pixelSize, section_title.font.weight], [15, Font.Bold])
            compare(hint_text.font.pixelSize, 12)
        }

        function test_long_hint_wraps_and_grows() {
            const one_line = hint_text.height
            hint_text.text = "Une explication assez longue pour ne pas tenir sur une seule ligne de cette colonne"
            verify(hint_text.lineCount > 2)
            verify(hint_text.height > 2 * one_line)
            verify(!hint_text.truncated)
        }

        function test_icon_drawn_in_its_colour_data() {
            return [
                {tag: "theme text colour", theme: 0, colour: ""},
                {tag: "sombre text colour", theme: 1, colour: ""},
                {tag: "own colour", theme: 0, colour: "#b91c1c"},
            ]
        }

        function test_icon_drawn_in_its_colour(data) {
            AppWindow.choose_theme(data.theme)
            if (data.colour !== "")
                icon.color = data.colour
            const expected = Qt.lighter(data.colour !== "" ? data.colour : Theme.text, 1.0)
            waitForRendering(root)
            // The pixel farthest from the backdrop lies fully inside a stroke: the tint itself.
            // (The whole window is grabbed: the software renderer crops a grabbed item wrongly.)
            const picture = grabImage(root)
            const box = icon.mapToItem(root, 0, 0)
            let farthest = null
            let distance = -1
            for (let y = box.y; y < box.y + icon.height; ++y)
                for (let x = box.x; x < box.x + icon.width; ++x) {
                    const pixel = [picture.red(x, y), picture.green(x, y), picture.blue(x, y)]
                    const d = Math.abs(pixel[0] - 255) + pixel[1] + Math.abs(pixel[2] - 255)
                    if (d > distance) {
                        distance = d
                        farthest = pixel
                    }
                }
            compare(farthest, [Math.round(expected.r * 255), Math.round(expected.g * 255), Math.round(expected.b * 255)])
        }

        function test_icon_default_size() {
            const holder = Qt.createQmlObject("import Velnari.Reraderavi; Icon { source: \"info\" }", root)
            compare([holder.width, holder.height], [20, 20])
            holder.destroy()
        }

        function test_centered_form_width_data() {
            return [
                {tag: "520 px content", content: 520, minimum: 0, width: 456},
                {tag: "wide field minimum", content: 520, minimum: 500, width: 500},
                {tag: "narrow window", content: 100, minimum: 0, width: 160},
                {tag: "exactly 224 px", content: 224, minimum: 0, width: 160},
                {tag: "minimum above 160", content: 200, minimum: 180, width: 180},
            ]
        }

        function test_centered_form_width(data) {
            compare(FormWidth.centered_form_width(data.content, data.minimum), data.width)
        }
    }
}
