import QtQuick
import QtTest
import Velnari.Reraderavi

// The thread page: bubbles by side and delivery state in two themes, markup
// shown as typed, the composer (Enter makes a new line, the send button and
// its busy state, the field's height), the failed sends and the status line
// present only with their contents, and the list kept at its newest message
// until the user scrolls.
Item {
    id: root
    width: 520
    height: 700

    Component { id: thread_page; ThreadPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "ThreadPage"
        when: windowShown

        function same(a, b) { return Qt.colorEqual(a, b) }

        function messages(count, from) {
            const rows = []
            for (let i = 0; i < count; ++i)
                rows.push({content: "Message " + (from + i), age_text: "il y a 2 h", from_me: i % 2 === 0,
                           delivery_label: ""})
            return rows
        }

        function init() {
            AppWindow.choose_theme(0)
            AppWindow.message_draft = ""
            AppWindow.thread_status = ""
            AppWindow.send_busy = false
            AppWindow.thread_sync_busy = false
            row_models.set("messages_model", [])
            row_models.set("failed_sends_model", [])
            callback_log.clear()
        }

        function make() {
            const page = createTemporaryObject(thread_page, root)
            waitForItemPolished(findChild(page, "composer_row"))
            return page
        }

        function bubble_row(page, index) {
            const list = findChild(page, "message_list")
            list.forceLayout()
            return list.itemAtIndex(index)
        }

        function test_bubble_data() {
            return [
                {tag: "own sent, Clair", theme: 0, from_me: true, label: "Envoyé", fill: "#2563EB", ink: "#FFFFFF",
                 footer: "#6B7280", footer_text: "à l'instant — Envoyé"},
                {tag: "own sent, Sombre", theme: 1, from_me: true, label: "Envoyé", fill: "#3B82F6", ink: "#FFFFFF",
                 footer: "#9CA3AF", footer_text: "à l'instant — Envoyé"},
                {tag: "own received", theme: 0, from_me: true, label: "Reçu", fill: "#2563EB", ink: "#FFFFFF",
                 footer: "#15803D", footer_text: "à l'instant — Reçu"},
                {tag: "own undeliverable", theme: 0, from_me: true, label: "Non délivrable", fill: "#2563EB",
                 ink: "#FFFFFF", footer: "#B91C1C", footer_text: "à l'instant — Non délivrable"},
                {tag: "received, Clair", theme: 0, from_me: false, label: "", fill: "#E5E7EB", ink: "#111827",
                 footer: "#6B7280", footer_text: "à l'instant"},
                {tag: "received, Vert", theme: 3, from_me: false, label: "", fill: "#D9F2E3", ink: "#0F2A1C",
                 footer: "#4A6B58", footer_text: "à l'instant"},
            ]
        }

        function test_bubble(data) {
            AppWindow.choose_theme(data.theme)
            row_models.set("messages_model", [{content: "Bonjour", delivery_label: data.label,
                                              age_text: "à l'instant", from_me: data.from_me}])
            const page = make()
            const row = bubble_row(page, 0)
            const list = findChild(page, "message_list")
            const bubble = findChild(row, "message_bubble")
            const text = findChild(row, "message_content")
            const footer = findChild(row, "message_footer")
            compare(row.width, list.width)
            compare(bubble.width, 0.72 * list.width)
            compare(bubble.x, data.from_me ? list.width - bubble.width : 0)
            compare(bubble.radius, 14)
            compare(bubble.height, text.implicitHeight + 18)
            compare([text.x, text.y, text.width], [12, 9, bubble.width - 24])
            verify(same(bubble.color, data.fill), String(bubble.color))
            verify(same(text.color, data.ink), String(text.color))
            compare(footer.text, data.footer_text)
            verify(same(footer.color, data.footer), String(footer.color))
            compare(footer.font.pixelSize, 10)
            compare(footer.y, bubble.height + 2)
            compare(footer.horizontalAlignment, data.from_me ? Text.AlignRight : Text.AlignLeft)
            compare(row.height, bubble.height + 2 + footer.implicitHeight)
        }

        function test_markup_is_shown_as_typed() {
            const markup = "<b>gras</b> <img src=\"http://127.0.0.1:9/suivi.png\"> &amp;"
            row_models.set("messages_model", [{content: markup, age_text: "<i>x</i>", from_me: false}])
            row_models.set("failed_sends_model", [{error_text: "<u>refus</u>", local_id: "1"}])
            AppWindow.thread_status = "<b>erreur</b>"
            const page = make()
            const content = findChild(bubble_row(page, 0), "message_content")
            compare(content.text, markup)
            compare(content.textFormat, Text.PlainText)
            compare(findChild(bubble_row(page, 0), "message_footer").textFormat, Text.PlainText)
            compare(findChild(page, "failed_send_error").textFormat, Text.PlainText)
            compare(findChild(page, "thread_status_line").textFormat, Text.PlainText)
            compare(findChild(page, "message_field").textFormat, TextEdit.PlainText)
        }

        function test_long_and_multiline_content_wraps_in_a_fixed_width() {
            row_models.set("messages_model", [
                {content: "court", from_me: true},
                {content: "ligne 1\nligne 2\nligne 3", from_me: true},
                {content: "mot ".repeat(80), from_me: false},
            ])
            const page = make()
            const heights = [0, 1, 2].map(i => findChild(bubble_row(page, i), "message_bubble").height)
            const widths = [0, 1, 2].map(i => findChild(bubble_row(page, i), "message_bubble").width)
            compare(widths[0], widths[1])
            compare(widths[1], widths[2])
            verify(heights[1] > 2.5 * (heights[0] - 18), "three lines")
            verify(heights[2] > heights[1], "wrapped")
            // Rows follow one another 8 px apart.
            const first = bubble_row(page, 0)
            compare(bubble_row(page, 1).y, first.y + first.height + 8)
        }

        function test_enter_in_the_composer_makes_a_new_line() {
            const page = make()
            const field = findChild(page, "message_field")
            mouseClick(field)
            verify(field.activeFocus)
            keyClick("a")
            keyClick(Qt.Key_Return)
            keyClick("b")
            keyClick(Qt.Key_Enter)
            compare(AppWindow.message_draft, "a\nb\n")
            // Also while a send runs; no key ever sends.
            AppWindow.send_busy = true
            keyClick(Qt.Key_Return)
            compare(AppWindow.message_draft, "a\nb\n\n")
            compare(callback_log.calls, [])
        }

        function test_send_button() {
            const page = make()
            const button = findChild(page, "send_button")
            compare([button.width, button.height], [38, 38])
            compare(button.label, "Envoyer")
            mouseClick(button)
            compare(callback_log.calls, ["send_message"])
            callback_log.clear()
            AppWindow.send_busy = true
            compare(button.label, "Envoi en cours…")
            verify(!button.enabled)
            mouseClick(button)
            compare(callback_log.calls, [])
            // The field stays editable.
            verify(!findChild(page, "message_field").readOnly)
        }

        function test_field_grows_to_ten_lines() {
            const page = make()
            const view = findChild(page, "message_field_view")
            const line = findChild(page, "line_probe").implicitHeight
            const chrome = 0.6 * line + 16
            const row = findChild(page, "composer_row")
            const cases = [["", 1], ["une ligne", 1], ["1\n2\n3", 3], ["1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 10],
                           ["1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", 10]]
            for (const [draft, lines] of cases) {
                AppWindow.message_draft = draft
                const wanted = lines * line + chrome
                tryVerify(() => Math.abs(view.height - wanted) < 1, 5000, JSON.stringify(draft) + " " + view.height + " probe " + findChild(page, "draft_probe").implicitHeight + " line " + line)
            }
            // The button stays 38 x 38 at the row's bottom right.
            const button = findChild(page, "send_button")
            compare(button.y, row.height - 38)
            compare(button.x + 38, row.width)
        }

        function test_sections_present_only_with_contents() {
            const page = make()
            const list = findChild(page, "message_list")
            compare(findChild(page, "failed_sends_panel"), null)
            compare(findChild(page, "thread_status_line"), null)
            // Rail 52 px, then 16 px to the list.
            compare(list.mapToItem(page, 0, 0).y, 52 + 16)
            const composer_y = findChild(page, "composer_row").mapToItem(page, 0, 0).y
            compare(composer_y, list.mapToItem(page, 0, 0).y + list.height + 30)

            row_models.set("failed_sends_model", [{error_text: "refusé", local_id: "aaa"},
                                                  {error_text: "", local_id: "bbb"}])
            AppWindow.thread_status = " "
            tryVerify(() => findChild(page, "failed_sends_panel") !== null)
            const panel = findChild(page, "failed_sends_panel")
            // The panel stands above the list.
            tryVerify(() => list.mapToItem(page, 0, 0).y >= panel.mapToItem(page, 0, 0).y + panel.height + 10 - 0.5)
            verify(panel !== null)
            compare(findChild(panel, "failed_sends_title").text, "Envois échoués")
            const status = findChild(page, "thread_status_line")
            verify(status !== null)
            verify(same(status.color, Theme.danger))

            // The second row's button passes the second entry.
            const buttons = []
            const children = panel.children[0].children
            for (let i = 0; i < children.length; ++i)
                if (children[i].local_id !== undefined)
                    buttons.push(findChild(children[i], "retry_send_button"))
            compare(buttons.length, 2)
            mouseClick(buttons[1])
            compare(callback_log.calls, ["retry_send(bbb)"])

            row_models.set("failed_sends_model", [])
            AppWindow.thread_status = ""
            tryVerify(() => findChild(page, "failed_sends_panel") === null)
            tryVerify(() => findChild(page, "thread_status_line") === null)
        }

        function test_list_kept_at_its_newest_message() {
            row_models.set("messages_model", messages(3, 0))
            const page = make()
            const list = findChild(page, "message_list")
            // Few messages stand at the top.
            tryVerify(() => list.itemAtIndex(0) !== null)
            compare(list.itemAtIndex(0).mapToItem(list, 0, 0).y, 0)
            verify(list.contentHeight <= list.height)

            row_models.set("messages_model", messages(200, 0))
            tryVerify(() => list.atYEnd && list.itemAtIndex(199) !== null)
            row_models.set("messages_model", messages(201, 0))
            tryVerify(() => list.atYEnd && list.itemAtIndex(200) !== null)
            // A failed-sends panel takes height: still the newest at the bottom.
            row_models.set("failed_sends_model", [{error_text: "refusé", local_id: "aaa"}])
            tryVerify(() => list.atYEnd)

            // The user scrolls up: later messages leave the view where it is.
            mouseWheel(list, list.width / 2, list.height / 2, 0, 600)
            tryVerify(() => !list.atYEnd)
            wait(50)
            const kept = list.contentY
            row_models.set("messages_model", messages(202, 0))
            wait(100)
            verify(!list.atYEnd)
            fuzzyCompare(list.contentY, kept, 1)
        }

        function test_rail_sync() {
            const page = make()
            const rail = findChild(page, "navigation_rail")
            AppWindow.thread_sync_busy = true
            compare(rail.sync_busy, true)
        }
    }
}
