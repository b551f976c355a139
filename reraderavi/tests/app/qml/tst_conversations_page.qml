import QtQuick
import QtTest
import Velnari.Reraderavi

// The conversations page: its header buttons, the report and status lines,
// the pending-contacts panel and the empty state present only with their
// contents, the conversation rows with their unread mark, and what each
// click passes to the window.
Item {
    id: root
    width: 520
    height: 700

    Component { id: conversations_page; ConversationsPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "ConversationsPage"
        when: windowShown

        function same(a, b) { return Qt.colorEqual(a, b) }

        function init() {
            AppWindow.choose_theme(0)
            AppWindow.conversations_status = ""
            AppWindow.conversations_sync_report = ""
            AppWindow.conversations_sync_busy = false
            row_models.set("threads_model", [])
            row_models.set("pending_contacts_model", [])
            callback_log.clear()
        }

        function make() {
            const page = createTemporaryObject(conversations_page, root)
            waitForItemPolished(findChild(page, "conversations_column"))
            return page
        }

        function rows(page) {
            const found = []
            const children = findChild(page, "conversations_column").children
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName === "conversation_row")
                    found.push(children[i])
            return found
        }

        function test_empty_page() {
            const page = make()
            const hint = findChild(page, "conversations_empty_state")
            verify(hint !== null)
            compare(hint.text, "Aucune conversation pour l'instant. Utilisez + pour en démarrer une avec un contact.")
            compare(findChild(page, "pending_contacts_panel"), null)
            compare(findChild(page, "conversations_info_line"), null)
            compare(findChild(page, "conversations_status_line"), null)
            compare(rows(page).length, 0)
            const header = findChild(page, "conversations_header")
            compare(header.mapToItem(page, 0, 0).y, 52 + 20)
            compare(header.height, 38)
            // The empty state follows the header directly.
            compare(hint.parent.mapToItem(page, 0, 0).y, 52 + 20 + 38 + 10)
        }

        function test_header_buttons() {
            const page = make()
            mouseClick(findChild(page, "conversations_sync_button"))
            mouseClick(findChild(page, "new_conversation_button"))
            compare(callback_log.calls, ["sync_conversations", "switch_to_directory"])
            callback_log.clear()
            AppWindow.conversations_sync_busy = true
            const sync = findChild(page, "conversations_sync_button")
            mouseClick(sync)
            compare(callback_log.calls, [])
            // The other actions stay usable.
            mouseClick(findChild(page, "new_conversation_button"))
            compare(callback_log.calls, ["switch_to_directory"])
            AppWindow.conversations_sync_busy = false
            compare(findChild(sync, "sync_spinner").rotation, 0)
        }

        function test_rows() {
            row_models.set("threads_model", [
                {contact_name: "Jean DUPONT", thread_id: "t1", age_text: "à l'instant", unread: true},
                {contact_name: "<b>Élodie</b> MARTIN", thread_id: "t2", age_text: "il y a 3 j", unread: false},
            ])
            const page = make()
            compare(findChild(page, "conversations_empty_state"), null)
            const found = rows(page)
            compare(found.length, 2)
            compare(findChild(found[0], "list_row_title").text, "Jean DUPONT")
            compare(findChild(found[0], "list_row_title").font.weight, Font.Bold)
            compare(findChild(found[0], "list_row_badge_text").text, "nouveau")
            compare(found[0].hint, "à l'instant")
            compare(findChild(found[1], "list_row_title").font.weight, Font.DemiBold)
            verify(!findChild(found[1], "list_row_badge").active)
            compare(findChild(found[1], "list_row_title").textFormat, Text.PlainText)
            verify(found[0].height >= 56)
            compare(found[0].x, 0)
            compare(found[0].width, findChild(page, "conversations_column").width)
            mouseClick(found[1])
            mouseClick(found[0])
            compare(callback_log.calls, ["open_conversation(t2)", "open_conversation(t1)"])
        }

        function test_lines_in_order_and_danger_colour() {
            AppWindow.conversations_sync_report = "Bureau : rien de nouveau — arrêt : Serveur non prêt"
            AppWindow.conversations_status = "Serveur non prêt"
            const page = make()
            const info = findChild(page, "conversations_info_line")
            const status = findChild(page, "conversations_status_line")
            verify(info.parent.y < status.parent.y)
            verify(same(status.color, "#B91C1C"))
            compare(status.textFormat, Text.PlainText)
            compare(info.textFormat, Text.PlainText)
            AppWindow.choose_theme(1)
            verify(same(status.color, "#F87171"))
            AppWindow.conversations_status = ""
            tryVerify(() => findChild(page, "conversations_status_line") === null)
        }

        function test_pending_contacts() {
            row_models.set("pending_contacts_model", [
                {sender_name: "Bob MARTIN", key: "m1", preview: "Bonjour <img src=\"http://127.0.0.1:9/x.png\">",
                 kind_label: "Membre d'organisation", role: "Comptable", organisation: "<b>ACME</b>",
                 fingerprint_text: "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 1A1B 1C1D 1E1F"},
                {sender_name: "Carol DURAND", key: "m2", preview: "Salut", kind_label: "Membre d'organisation"},
            ])
            const page = make()
            const panel = findChild(page, "pending_contacts_panel")
            verify(panel !== null)
            compare(panel.radius, 12)
            verify(same(panel.color, "#FFFFFF"))
            verify(same(panel.border.color, "#D9DEE7"))
            const title = findChild(panel, "pending_title")
            compare(title.text, "Nouveaux contacts à confirmer")
            verify(same(title.color, "#B45309"))
            // Above the empty state when there is no thread.
            verify(findChild(page, "conversations_empty_state") !== null)
            const preview = findChild(panel, "pending_preview")
            compare(preview.text, "Bonjour <img src=\"http://127.0.0.1:9/x.png\">")
            compare(preview.textFormat, Text.PlainText)
            compare(findChild(panel, "pending_sender_name").textFormat, Text.PlainText)
            // What tells a namesake apart: the directory card's organisation line and the fingerprint.
            const detail = findChild(panel, "pending_detail")
            compare(detail.text, "Membre d'organisation — Comptable (<b>ACME</b>)")
            compare(detail.textFormat, Text.PlainText)
            const fingerprint = findChild(panel, "pending_fingerprint")
            compare(fingerprint.text, "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 1A1B 1C1D 1E1F")
            compare(fingerprint.font.pixelSize, 10)
            verify(detail.y > findChild(panel, "pending_sender_name").y)
            verify(fingerprint.y > detail.y)
            verify(findChild(panel, "pending_preview").y > fingerprint.y)

            const confirms = []
            const rejects = []
            const children = panel.children[0].children
            for (let i = 0; i < children.length; ++i)
                if (children[i].key !== undefined) {
                    confirms.push(findChild(children[i], "confirm_contact_button"))
                    rejects.push(findChild(children[i], "reject_contact_button"))
                }
            compare(confirms.length, 2)
            verify(same(confirms[0].color, "#15803D"))
            mouseClick(confirms[1])
            mouseClick(rejects[0])
            compare(callback_log.calls, ["confirm_contact(m2)", "reject_contact(m1)"])

            AppWindow.choose_theme(1)
            verify(same(panel.color, "#1F2937"))
            verify(same(title.color, "#FBBF24"))
            row_models.set("pending_contacts_model", [])
            tryVerify(() => findChild(page, "pending_contacts_panel") === null)
        }
    }
}
