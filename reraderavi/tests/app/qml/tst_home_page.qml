import QtQuick
import QtTest
import Velnari.Reraderavi

// The home page's rows and notices as they follow the window's state: the
// key status, the synchronise button, the report card and the status line,
// the empty state, the server rows and the key-password panel of a row.
Item {
    id: root
    width: 520
    height: 700

    Component { id: home_page; HomePage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "HomePage"
        when: windowShown

        function init() {
            AppWindow.choose_theme(0)
            AppWindow.content_key_unlocked = false
            AppWindow.home_busy = false
            AppWindow.home_status = ""
            AppWindow.home_sync_report = ""
            AppWindow.server_unlock_server_id = ""
            AppWindow.server_unlock_password_input = ""
            AppWindow.server_unlock_status = ""
            AppWindow.server_unlock_busy = false
            row_models.set("servers_model", [])
            callback_log.clear()
        }

        function two_servers() {
            row_models.set("servers_model", [
                {url: "https://a.example", label: "Serveur <b>A</b>", server_id: "id-a", server_user_id: "u"},
                {url: "", label: "Partage", server_id: "id-b", server_user_id: "u"},
            ])
        }

        function page() {
            const shown = createTemporaryObject(home_page, root)
            waitForItemPolished(findChild(shown, "home_column"))
            return shown
        }

        function test_key_status_data() {
            return [
                {tag: "locked", unlocked: false, theme: 0, text: "Clé de chiffrement verrouillée", colour: "#b45309"},
                {tag: "unlocked", unlocked: true, theme: 0, text: "Clé de chiffrement déverrouillée", colour: "#15803d"},
                {tag: "locked, Sombre", unlocked: false, theme: 1, text: "Clé de chiffrement verrouillée", colour: "#fbbf24"},
                {tag: "unlocked, Sombre", unlocked: true, theme: 1, text: "Clé de chiffrement déverrouillée", colour: "#34d399"},
            ]
        }

        function test_key_status(data) {
            const shown = page()
            AppWindow.content_key_unlocked = data.unlocked
            AppWindow.choose_theme(data.theme)
            const text = findChild(shown, "key_status_text")
            compare(text.text, data.text)
            compare(text.color, Qt.color(data.colour))
            const icon = findChild(shown, "key_status_icon")
            compare(icon.source, data.unlocked ? "lock-open" : "lock")
            compare(icon.color, Qt.color(data.colour))
        }

        function test_sync_button() {
            const shown = page()
            const button = findChild(shown, "home_sync_button")
            compare(button.text, "Synchroniser")
            mouseClick(button)
            compare(callback_log.calls, ["load_home_servers"])
            AppWindow.home_busy = true
            compare(button.text, "Synchronisation en cours…")
            verify(!button.enabled)
            verify(button.busy)
            callback_log.clear()
            mouseClick(button)
            compare(callback_log.calls, [])
        }

        function test_notices_data() {
            return [
                {tag: "nothing", report: "", status: "", servers: false, card: false, line: false, empty: true},
                {tag: "report", report: "A : rien de nouveau\nB : 1 nouveau(x) message(s)", status: "", servers: true,
                 card: true, line: false, empty: false},
                {tag: "error", report: "", status: "mot de passe <b>incorrect</b>", servers: true, card: false,
                 line: true, empty: false},
                {tag: "both, no server", report: "Aucun serveur configuré.", status: "erreur", servers: false,
                 card: true, line: true, empty: true},
            ]
        }

        function test_notices(data) {
            if (data.servers) two_servers()
            AppWindow.home_sync_report = data.report
            AppWindow.home_status = data.status
            const shown = page()
            const card = findChild(shown, "home_sync_report_card")
            const line = findChild(shown, "home_status_text")
            const empty = findChild(shown, "home_empty_state")
            compare(card !== null, data.card)
            compare(line !== null, data.line)
            compare(empty !== null, data.empty)
            if (data.card) {
                const text = findChild(card, "home_sync_report_text")
                compare(text.text, data.report)
                compare(text.textFormat, Text.PlainText)
                compare(text.lineCount, data.report.split("\n").length)
            }
            if (data.line) {
                compare(line.text, data.status)
                compare(line.textFormat, Text.PlainText)
            }
            if (data.card && data.line) verify(card.mapToItem(shown, 0, 0).y < line.mapToItem(shown, 0, 0).y)
            if (data.empty) compare(empty.text, "Aucun serveur configuré — icône « Serveurs » du bandeau.")
            const heading = findChild(shown, "home_servers_heading")
            const button = findChild(shown, "home_sync_button")
            // No gap for absent blocks: the heading follows the button, the card and the line, 12 px apart.
            const blocks = (data.card ? card.height + 12 : 0) + (data.line ? line.height + 12 : 0)
            compare(heading.y, button.y + button.height + 12 + blocks)
        }

        function test_rows_open_conversations_while_unlocked() {
            two_servers()
            AppWindow.content_key_unlocked = true
            const shown = page()
            const row_a = findChild(findChild(shown, "home_server_row_id-a"), "home_server_list_row")
            compare(row_a.title, "Serveur <b>A</b>")
            compare(findChild(row_a, "list_row_title").textFormat, Text.PlainText)
            compare(row_a.hint, "https://a.example")
            verify(findChild(findChild(shown, "home_server_row_id-b"), "list_row_hint").item === null)
            mouseClick(row_a)
            compare(callback_log.calls, ["open_server_conversations(id-a, Serveur <b>A</b>)"])
            compare(AppWindow.server_unlock_server_id, "")
            verify(findChild(shown, "server_unlock_popup") === null)
        }

        function test_unlock_panel_moves_between_rows() {
            two_servers()
            const shown = page()
            const row_a = findChild(shown, "home_server_row_id-a")
            const row_b = findChild(shown, "home_server_row_id-b")
            mouseClick(findChild(row_a, "home_server_list_row"))
            compare(callback_log.calls, [])
            compare(AppWindow.server_unlock_server_id, "id-a")
            verify(findChild(row_a, "server_unlock_popup") !== null)
            AppWindow.server_unlock_password_input = "secret"
            AppWindow.server_unlock_status = "mot de passe incorrect"
            mouseClick(findChild(row_b, "home_server_list_row"))
            compare(findChild(row_a, "server_unlock_slot").item, null)
            const panel = findChild(row_b, "server_unlock_popup")
            verify(panel !== null)
            compare(findChild(panel, "server_unlock_password").text, "secret")
            compare(findChild(panel, "server_unlock_status").text, "mot de passe incorrect")
        }

        function test_unlock_panel() {
            two_servers()
            AppWindow.server_unlock_server_id = "id-b"
            const shown = page()
            const panel = findChild(shown, "server_unlock_popup")
            const field = findChild(panel, "server_unlock_password")
            compare(field.echoMode, TextInput.Password)
            verify(findChild(panel, "server_unlock_status") === null)

            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            compare(AppWindow.server_unlock_password_input, "a")
            keyClick(Qt.Key_Return)
            compare(callback_log.calls, ["unlock_key_for_server(id-b, Partage)"])

            // While an unlock runs: "…", disabled, and Enter does nothing.
            AppWindow.server_unlock_busy = true
            const button = findChild(panel, "server_unlock_button")
            compare(button.text, "…")
            verify(!button.enabled)
            callback_log.clear()
            keyClick(Qt.Key_Return)
            mouseClick(button)
            compare(callback_log.calls, [])
            AppWindow.server_unlock_busy = false

            AppWindow.server_unlock_status = "mot de passe <i>incorrect</i>"
            const status = findChild(panel, "server_unlock_status")
            compare(status.textFormat, Text.PlainText)
            compare(status.color, Qt.color("#b91c1c"))

            mouseClick(button)
            compare(callback_log.calls, ["unlock_key_for_server(id-b, Partage)"])
            mouseClick(findChild(panel, "server_unlock_cancel"))
            compare(AppWindow.server_unlock_server_id, "")
            compare(AppWindow.server_unlock_password_input, "")
            compare(AppWindow.server_unlock_status, "mot de passe <i>incorrect</i>")
        }
    }
}
