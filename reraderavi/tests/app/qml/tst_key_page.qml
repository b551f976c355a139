import QtQuick
import QtTest
import Velnari.Reraderavi

// The key page: which panels show in each state of the key, the replacement
// entry and warning, the busy labels and Enter while an action runs, and the
// status lines in the danger colour or muted.
Item {
    id: root
    width: 520
    height: 2400

    Component { id: key_page; KeyPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "KeyPage"
        when: windowShown

        function init() {
            AppWindow.key_exists = false
            AppWindow.key_creation_form_shown = false
            AppWindow.key_page_unlocked = false
            for (const busy of ["key_creation_busy", "key_import_busy", "key_unlock_busy",
                                "key_password_change_busy", "signature_request_busy", "private_key_export_busy"])
                AppWindow[busy] = false
            for (const status of ["key_creation_status", "key_import_status", "key_unlock_status",
                                  "key_password_change_status", "signature_request_status", "private_key_export_status"])
                AppWindow[status] = ""
            AppWindow.private_key_path = ""
            AppWindow.key_fingerprint_text = ""
            callback_log.clear()
        }

        function make() {
            const page = createTemporaryObject(key_page, root)
            waitForItemPolished(page)
            return page
        }

        // Clicks an item of the page (mouseClick waits for the layouts first).
        function click(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            mouseClick(item)
        }

        function shown(page, name) {
            const slot = findChild(page, name + "_slot")
            return slot !== null && slot.active && slot.visible
        }

        function test_panels_data() {
            return [
                {tag: "no key", exists: false, replacing: false, unlocked: true, panels: ["key_creation_form"]},
                {tag: "replacing a locked key", exists: true, replacing: true, unlocked: false, panels: ["key_creation_form"]},
                {tag: "replacing an unlocked key", exists: true, replacing: true, unlocked: true, panels: ["key_creation_form"]},
                {tag: "locked", exists: true, replacing: false, unlocked: false,
                 panels: ["locked_key_panel", "replace_key_entry"]},
                {tag: "unlocked", exists: true, replacing: false, unlocked: true,
                 panels: ["replace_key_entry", "unlocked_key_panel"]},
            ]
        }

        function test_panels(data) {
            AppWindow.key_exists = data.exists
            AppWindow.key_creation_form_shown = data.replacing
            AppWindow.key_page_unlocked = data.unlocked
            const page = make()
            const all = ["key_creation_form", "locked_key_panel", "replace_key_entry", "unlocked_key_panel"]
            let last_y = -1
            for (const name of all) {
                compare(shown(page, name), data.panels.indexOf(name) >= 0, name)
                if (!shown(page, name)) continue
                const slot = findChild(page, name + "_slot")
                const origin = slot.mapToItem(findChild(page, "key_page_scroll").contentItem, 0, 0)
                verify(origin.y > last_y, name + " below the panel before it")
                last_y = origin.y
                compare(origin.x, 20)
                compare(slot.width, page.width - 40)
            }
            const confirmation = findChild(page, "replace_key_confirmation_slot")
            compare(confirmation !== null && confirmation.active, data.replacing)
            if (data.panels[0] === "key_creation_form")
                compare(findChild(page, "key_creation_heading").text,
                        data.replacing ? "Créer une nouvelle clé" : "Créer ma clé")
        }

        function test_replace_and_keep_the_key() {
            AppWindow.key_exists = true
            AppWindow.key_page_unlocked = true
            const page = make()
            click(page, "replace_key_button")
            verify(AppWindow.key_creation_form_shown)
            verify(shown(page, "key_creation_form"))
            verify(!shown(page, "unlocked_key_panel"))
            const warning = findChild(page, "replace_key_warning")
            compare(String(warning.color), String(Theme.danger))
            verify(warning.text.startsWith("La clé actuelle sera effacée de cet appareil."))
            click(page, "keep_key_button")
            verify(!AppWindow.key_creation_form_shown)
            verify(shown(page, "unlocked_key_panel"))
            compare(callback_log.calls, [])
        }

        function test_busy_buttons_and_enter_data() {
            return [
                {tag: "creation", exists: false, unlocked: false, busy: "key_creation_busy",
                 field: "key_creation_confirm_field", button: "create_key_button", callback: "create_key",
                 idle: "Créer ma clé", running: "Création en cours…"},
                {tag: "import", exists: false, unlocked: false, busy: "key_import_busy",
                 field: "key_import_password_field", button: "import_key_button", callback: "import_received_key",
                 idle: "Importer", running: "Import en cours…"},
                {tag: "unlock", exists: true, unlocked: false, busy: "key_unlock_busy",
                 field: "key_unlock_password_field", button: "unlock_key_button", callback: "unlock_key",
                 idle: "Ouvrir", running: "Vérification en cours…"},
                {tag: "new password", exists: true, unlocked: true, busy: "key_password_change_busy",
                 field: "confirm_key_password_field", button: "change_key_password_button",
                 callback: "submit_key_password_change",
                 idle: "Changer le mot de passe de la clé", running: "Changement en cours…"},
            ]
        }

        function test_busy_buttons_and_enter(data) {
            AppWindow.key_exists = data.exists
            AppWindow.key_page_unlocked = data.unlocked
            const page = make()
            const field = findChild(page, data.field)
            const button = findChild(page, data.button)
            compare(field.echoMode, TextInput.Password)

            AppWindow[data.busy] = true
            compare(button.text, data.running)
            verify(!button.enabled)
            mouseClick(button)
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(callback_log.calls, [], "nothing while the action runs")

            AppWindow[data.busy] = false
            compare(button.text, data.idle)
            verify(button.enabled)
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            mouseClick(button)
            compare(callback_log.calls, [data.callback, data.callback])
        }

        function test_fields_are_bound_both_ways_and_edits_rate_the_new_password() {
            AppWindow.key_exists = false
            const page = make()
            const field = findChild(page, "key_creation_password_field")
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(AppWindow.key_creation_password_input, "ab")
            compare(callback_log.calls, ["key_creation_password_edited(a)", "key_creation_password_edited(ab)"])
            AppWindow.key_creation_password_input = ""
            compare(field.text, "")
            const meter = findChild(page, "key_creation_strength_meter")
            AppWindow.key_creation_password_score = -1
            verify(!meter.visible)
            AppWindow.key_creation_password_score = 0
            verify(meter.visible)
            AppWindow.key_creation_password_score = -1
        }

        function test_status_lines_data() {
            return [
                {tag: "creation", exists: false, unlocked: false, status: "key_creation_status",
                 line: "key_create_status_line", danger: true},
                {tag: "import", exists: false, unlocked: false, status: "key_import_status",
                 line: "key_import_status_line", danger: true},
                {tag: "unlock", exists: true, unlocked: false, status: "key_unlock_status",
                 line: "key_unlock_status_line", danger: true},
                {tag: "new password", exists: true, unlocked: true, status: "key_password_change_status",
                 line: "key_password_status_line", danger: true},
                {tag: "signature request", exists: true, unlocked: true, status: "signature_request_status",
                 line: "signature_request_status_line", danger: false},
                {tag: "export", exists: true, unlocked: true, status: "private_key_export_status",
                 line: "private_key_export_status_line", danger: false},
            ]
        }

        function test_status_lines(data) {
            AppWindow.key_exists = data.exists
            AppWindow.key_page_unlocked = data.unlocked
            const page = make()
            const line = findChild(page, data.line)
            verify(!line.visible)
            AppWindow[data.status] = "Exporté -> <b>/tmp/a</b>"
            verify(line.visible)
            compare(line.text, "Exporté -> <b>/tmp/a</b>")
            compare(line.textFormat, Text.PlainText)
            compare(String(line.color), String(data.danger ? Theme.danger : Theme.muted_text))
            if (!data.danger)
                compare(line.font.pixelSize, 12)
            AppWindow[data.status] = ""
            verify(!line.visible)
        }

        function test_unlocked_panel_actions() {
            AppWindow.key_exists = true
            AppWindow.key_page_unlocked = true
            AppWindow.key_fingerprint_text = "ABCD 0123"
            const page = make()
            compare(findChild(page, "key_fingerprint_line").text, "ABCD 0123")
            compare(findChild(page, "signature_request_firstname_field").echoMode, TextInput.Normal)
            mouseClick(findChild(page, "signature_request_button"))
            mouseClick(findChild(page, "export_private_key_button"))
            AppWindow.private_key_export_busy = true
            compare(findChild(page, "export_private_key_button").text, "Export en cours…")
            compare(findChild(page, "signature_request_button").text, "Générer la demande")
            compare(callback_log.calls, ["export_signature_request", "export_private_key"])
        }

        function test_file_line() {
            const page = make()
            const line = findChild(page, "private_key_file_line")
            compare(line.text, "Clé privée (.pem) : aucun fichier")
            AppWindow.private_key_path = "/home/a/clé.pem"
            compare(line.text, "/home/a/clé.pem")
            mouseClick(findChild(page, "choose_private_key_button"))
            compare(callback_log.calls, ["choose_private_key_file"])
        }
    }
}
