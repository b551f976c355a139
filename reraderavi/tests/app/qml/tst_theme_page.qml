import QtQuick
import QtTest
import Velnari.Reraderavi

// The theme page: the four rows in order with their names and own swatch
// colours, the check mark and accent border on the current theme only, the
// row geometry, the click that applies a theme, and the scroll view.
Item {
    id: root
    width: 520
    height: 700

    Component { id: theme_page; ThemePage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "ThemePage"
        when: windowShown

        function colour(value) { return String(value).toUpperCase() }

        function rows(page) {
            const list = findChild(page, "theme_list")
            const found = []
            for (let i = 0; i < list.children.length; ++i) {
                const child = list.children[i]
                if (child.entry !== undefined) found.push(child)
            }
            return found
        }

        function make() {
            const page = createTemporaryObject(theme_page, root)
            waitForItemPolished(findChild(page, "theme_list"))
            return page
        }

        function init() { callback_log.clear() }
        function cleanup() {
            AppWindow.choose_theme(0)
            mouseMove(root, root.width - 1, root.height - 1)
        }

        function test_rows_and_swatches() {
            const page = make()
            const found = rows(page)
            compare(found.length, 4)
            const expected = [
                ["Clair", "#2563EB", "#334155", "#F4F6FA"],
                ["Sombre", "#60A5FA", "#0B1220", "#111827"],
                ["Bleu", "#1D4ED8", "#1E40AF", "#EEF4FF"],
                ["Vert", "#15803D", "#166534", "#EEF8F2"],
            ]
            AppWindow.choose_theme(1)
            for (let i = 0; i < 4; ++i) {
                const row = found[i]
                compare(row.index, i)
                compare(findChild(row, "theme_name").text, expected[i][0])
                // Each swatch keeps its own theme's colours whatever the current one.
                compare(colour(findChild(row, "theme_swatch_accent").color), expected[i][1])
                compare(colour(findChild(row, "theme_swatch_band").color), expected[i][2])
                compare(colour(findChild(row, "theme_swatch_body").color), expected[i][3])
            }
        }

        function test_selected_marker_data() {
            return [
                {tag: "Clair", theme: 0, selected: 0},
                {tag: "Sombre", theme: 1, selected: 1},
                {tag: "Bleu", theme: 2, selected: 2},
                {tag: "Vert", theme: 3, selected: 3},
                {tag: "outside the range", theme: 7, selected: -1},
                {tag: "negative", theme: -1, selected: -1},
            ]
        }

        function test_selected_marker(data) {
            AppWindow.choose_theme(data.theme)
            const page = make()
            const found = rows(page)
            for (let i = 0; i < 4; ++i) {
                const row = found[i]
                const mark = findChild(row, "theme_check_mark")
                const selected = i === data.selected
                compare(mark.active, selected, "row " + i)
                compare(row.border.width, selected ? 2 : 1, "row " + i)
                compare(colour(row.border.color), colour(selected ? Theme.accent : Theme.border), "row " + i)
            }
        }

        function test_row_geometry() {
            const page = make()
            const found = rows(page)
            const hint = findChild(page, "theme_hint")
            compare(hint.x, 0)
            compare(hint.width, 520 - 40)
            for (let i = 0; i < 4; ++i) {
                const origin = found[i].mapToItem(findChild(page, "theme_list").parent, 0, 0)
                compare(origin.x, 20)
                compare(origin.y, 20 + hint.height + 12 + i * 84)
                compare(found[i].width, 480)
                compare(found[i].height, 72)
            }
            // Selected row 0: the name leaves room for the check mark at w - 32.
            const name0 = findChild(found[0], "theme_name")
            compare(name0.mapToItem(found[0], 0, 0).x, 102)
            compare(name0.width, 480 - 148)
            const mark = findChild(found[0], "theme_check_mark")
            compare(mark.mapToItem(found[0], 0, 0).x, 480 - 32)
            compare(mark.mapToItem(found[0], 0, 0).y, 12)
            compare(findChild(found[1], "theme_name").width, 480 - 114)
        }

        function test_click_applies_the_theme() {
            const page = make()
            const found = rows(page)
            mouseClick(found[1])
            compare(callback_log.calls, ["choose_theme(1)"])
            compare(Theme.index, 1)
            verify(findChild(found[1], "theme_check_mark").active)
            verify(!findChild(found[0], "theme_check_mark").active)
            compare(colour(found[0].color), "#1F2937")
            // The current theme's row again: the same call, the mark stays.
            mouseClick(found[1])
            compare(callback_log.calls, ["choose_theme(1)", "choose_theme(1)"])
            verify(findChild(found[1], "theme_check_mark").active)
        }

        function test_hover_changes_only_the_fill() {
            const page = make()
            const row = rows(page)[0]
            mouseMove(row, 200, 30)
            compare(colour(row.color), colour(Theme.surface_hover))
            compare(row.border.width, 2)
            compare(colour(row.border.color), colour(Theme.accent))
            mouseMove(root, root.width - 1, root.height - 1)
            compare(colour(row.color), colour(Theme.surface))
        }

        function test_short_window_scrolls() {
            root.height = 300
            try {
                const page = make()
                const scroll = findChild(page, "theme_scroll")
                compare(scroll.height, 248)
                verify(scroll.contentHeight > scroll.height)
                compare(rows(page)[3].height, 72)
                compare(scroll.contentItem.contentY, 0)
            } finally {
                root.height = 700
            }
        }
    }
}
