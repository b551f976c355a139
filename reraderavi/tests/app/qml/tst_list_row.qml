import QtQuick
import QtQuick.Layouts
import QtTest
import Velnari.Reraderavi

// ListRow: its reported heights (60, at least 56, grown with its text), the
// circle and chevron at y 12, the badge pill and the second line present only
// with their texts, clicks anywhere, hover and theme colours.
Item {
    id: root
    width: 500
    height: 400

    Component {
        id: row_in_layout
        ColumnLayout {
            property alias row: row
            width: 400
            spacing: 0
            ListRow {
                id: row
                Layout.fillWidth: true
                icon: "server"
                title: "Serveur de l'équipe"
            }
        }
    }

    // Sized by its own texts, as in a Column that gives it no width.
    Component {
        id: row_in_column
        Column {
            property alias row: row
            ListRow {
                id: row
                icon: "server"
            }
        }
    }

    LaidOutTestCase {
        name: "ListRow"
        when: windowShown

        function colour(value) { return String(value) }
        function part(row, name) { return findChild(row, name) }

        function make(properties) {
            const holder = createTemporaryObject(row_in_layout, root)
            for (const key in properties)
                holder.row[key] = properties[key]
            waitForItemPolished(holder)
            return holder.row
        }

        function cleanup() {
            AppWindow.choose_theme(0)
            mouseMove(root, root.width - 1, root.height - 1)
        }

        function test_layout_data() {
            return [
                {tag: "title only", hint: "", badge: ""},
                {tag: "title and hint", hint: "https://exemple.fr", badge: ""},
                {tag: "title and badge", hint: "", badge: "nouveau"},
                {tag: "title, badge and hint", hint: "https://exemple.fr", badge: "3"},
            ]
        }

        function test_layout(data) {
            const row = make({hint: data.hint, badge: data.badge})
            compare(row.width, 400)
            compare(row.height, 60)

            const circle = part(row, "list_row_circle")
            compare([circle.x, circle.y, circle.width, circle.height], [12, 12, 36, 36])
            const chevron = part(row, "list_row_chevron")
            compare([chevron.x, chevron.y, chevron.width, chevron.height], [400 - 32, 12, 20, 20])
            const column = part(row, "list_row_text_column")
            compare([column.x, column.y, column.width, column.height], [60, 12, 400 - 104, 60 - 24])

            const hint = part(row, "list_row_hint")
            compare(hint.item !== null, data.hint !== "")
            const badge = part(row, "list_row_badge")
            compare(badge.item !== null, data.badge !== "")

            // The title line and the second line form one block centred in the column.
            const line = part(row, "list_row_title_line")
            const block = line.height + (data.hint !== "" ? 2 + hint.height : 0)
            compare(line.y, (column.height - block) / 2)
            if (data.hint !== "") {
                compare(hint.y, line.y + line.height + 2)
                compare(hint.width, column.width)
                compare(hint.item.text, data.hint)
            }
        }

        function test_badge_geometry() {
            const row = make({badge: "nouveau"})
            const line = part(row, "list_row_title_line")
            const pill = part(row, "list_row_badge").item
            const text = part(row, "list_row_badge_text")
            compare(pill.height, 18)
            compare(pill.radius, 9)
            compare(pill.width, text.implicitWidth + 12)
            compare(pill.mapToItem(line, 0, 0), Qt.point(line.width - pill.width, 0))
            compare(text.x, (pill.width - text.width) / 2)
            compare(text.y, (18 - text.height) / 2)
            compare(colour(pill.color), "#b91c1c")
            compare(colour(text.color), "#ffffff")
            compare(part(row, "list_row_title").width, line.width - pill.width - 8)

            row.badge = ""
            waitForItemPolished(row.parent)
            compare(part(row, "list_row_badge").item, null)
            compare(part(row, "list_row_title").width, line.width)
        }

        function test_less_height_than_preferred() {
            const row = make({hint: "https://exemple.fr"})
            row.Layout.preferredHeight = 20
            waitForItemPolished(row.parent)
            compare(row.height, 56)
            const circle = part(row, "list_row_circle")
            compare([circle.y, circle.height], [12, 36])
            compare(part(row, "list_row_text_column").height, 32)
        }

        function test_taller_text_grows_the_row() {
            const row = make({hint: "https://exemple.fr"})
            part(row, "list_row_title").font.pixelSize = 30
            waitForItemPolished(row.parent)
            const line = part(row, "list_row_title_line")
            const hint = part(row, "list_row_hint")
            verify(line.height + 2 + hint.height > 36)
            compare(row.height, 12 + line.height + 2 + hint.height + 12)
            compare(part(row, "list_row_circle").y, 12)
            compare(part(row, "list_row_chevron").y, 12)
            compare(line.y, 0)
        }

        function test_long_title_is_cut_and_badge_keeps_its_size() {
            const row = make({badge: "nouveau", title: "Un nom de serveur bien trop long pour tenir sur une seule ligne de la liste"})
            const title = part(row, "list_row_title")
            const pill = part(row, "list_row_badge").item
            verify(title.truncated)
            compare(title.lineCount, 1)
            compare(pill.width, part(row, "list_row_badge_text").implicitWidth + 12)
            compare(row.height, 60)
        }

        function test_texts_shown_as_written() {
            const row = make({title: "Alice", hint: "x"})
            const title = part(row, "list_row_title")
            const plain_title = title.implicitWidth
            const plain_hint = part(row, "list_row_hint").item.implicitWidth
            row.title = "<i>Alice</i>"
            row.hint = "<b>x</b>"
            compare(title.text, "<i>Alice</i>")
            // Markup read as such would leave the width of the bare words.
            verify(title.implicitWidth > plain_title * 1.5)
            verify(part(row, "list_row_hint").item.implicitWidth > plain_hint * 3)
        }

        function test_click_anywhere_data() {
            return [
                {tag: "icon", x: 30, y: 30},
                {tag: "title", x: 80, y: 30},
                {tag: "badge", x: 400 - 32 - 12 - 10, y: 22},
                {tag: "chevron", x: 400 - 22, y: 22},
                {tag: "padding", x: 3, y: 57},
            ]
        }

        function test_click_anywhere(data) {
            const row = make({badge: "nouveau"})
            let clicks = 0
            row.clicked.connect(() => ++clicks)
            mouseClick(row, data.x, data.y)
            compare(clicks, 1)
        }

        function test_hover_and_theme_colours() {
            const row = make({hint: "https://exemple.fr", badge: "1"})
            compare(colour(row.color), "#ffffff")
            compare(colour(row.border.color), "#d9dee7")
            mouseMove(row, 100, 30)
            compare(colour(row.color), "#e8eef8")
            mouseMove(root, root.width - 1, root.height - 1)
            compare(colour(row.color), "#ffffff")

            AppWindow.choose_theme(1)
            compare(colour(row.color), "#1f2937")
            compare(colour(row.border.color), "#374151")
            compare(colour(part(row, "list_row_circle").color), "#2b3a52")
            compare(colour(part(row, "list_row_title").color), "#f3f4f6")
            compare(colour(part(row, "list_row_hint").item.color), "#9ca3af")
            compare(colour(part(row, "list_row_badge").item.color), "#f87171")
            compare(colour(part(row, "list_row_chevron").color), "#9ca3af")
            compare(colour(part(row, "list_row_icon").color), "#60a5fa")
        }

        function test_natural_width_in_a_column_data() {
            return [
                {tag: "title only", title: "Serveur de l'équipe", hint: "", badge: ""},
                {tag: "longer hint", title: "Serveur", hint: "https://messagerie.exemple.fr/equipe", badge: ""},
                {tag: "longer title", title: "Serveur de l'équipe", hint: "https://a.fr", badge: "3"},
            ]
        }

        // As wide as its texts need, with no binding loop on the way.
        function test_natural_width_in_a_column(data) {
            failOnWarning(/Binding loop/)
            const holder = createTemporaryObject(row_in_column, root, {})
            const row = holder.row
            row.badge = data.badge
            row.hint = data.hint
            row.title = data.title
            waitForItemPolished(holder)
            const title = part(row, "list_row_title")
            const hint = part(row, "list_row_hint")
            const badge = part(row, "list_row_badge")
            const badge_space = data.badge !== "" ? badge.width + 8 : 0
            const hint_width = data.hint !== "" ? hint.item.implicitWidth : 0
            const expected = 12 + 36 + 12 + Math.max(title.implicitWidth + badge_space, hint_width) + 12 + 20 + 12
            compare(row.implicitWidth, expected)
            compare(row.width, expected)
            compare(row.height, 60)
            // Nothing is cut: the texts have the widths they need.
            compare(title.truncated, false)
            if (data.hint !== "")
                compare(hint.item.truncated, false)
        }
    }
}
