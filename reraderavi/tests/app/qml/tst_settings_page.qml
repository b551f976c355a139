import QtQuick
import QtTest
import Velnari.Reraderavi

// The settings page: the two entries, the permanent-connection switch bound
// both ways with its icon colour, the application-password form (fields in
// password mode bound to the window, the meter and status line present with
// their values, the button and its busy state, Enter only in the
// confirmation field and not while a change runs) and the layout widths.
Item {
    id: root
    width: 520
    height: 700

    Component { id: settings_page; SettingsPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "SettingsPage"
        when: windowShown

        function colour(value) { return String(value).toUpperCase() }

        function make() {
            const page = createTemporaryObject(settings_page, root)
            waitForItemPolished(findChild(page, "settings_column"))
            return page
        }

        function type_into(field, text) {
            field.forceActiveFocus()
            for (const character of text)
                keyClick(character)
        }

        function init() {
            AppWindow.permanent_connection_checked = false
            AppWindow.current_app_password_input = ""
            AppWindow.new_app_password_input = ""
            AppWindow.confirm_app_password_input = ""
            AppWindow.new_app_password_score = -1
            AppWindow.app_password_change_busy = false
            AppWindow.app_password_change_status = ""
            callback_log.clear()
        }
        function cleanup() { AppWindow.choose_theme(0) }

        function test_entries_data() {
            return [
                {tag: "key", entry: "key_entry", title: "Clé de chiffrement",
                 hint: "Créer, importer, déverrouiller, exporter, demande de signature", icon: "key-round",
                 callback: "open_key_page"},
                {tag: "theme", entry: "theme_entry", title: "Thème", hint: "Clair, sombre, bleu, vert",
                 icon: "palette", callback: "open_theme_page"},
            ]
        }

        function test_entries(data) {
            const page = make()
            const entry = findChild(page, data.entry)
            compare(entry.title, data.title)
            compare(entry.hint, data.hint)
            compare(entry.icon, data.icon)
            verify(entry.height >= 56)
            mouseClick(entry)
            compare(callback_log.calls, [data.callback])
        }

        function test_switch_toggles_twice() {
            const page = make()
            const toggle = findChild(page, "permanent_connection_switch")
            const icon = findChild(page, "permanent_connection_icon")
            compare(colour(icon.color), colour(Theme.accent))
            mouseClick(toggle)
            verify(AppWindow.permanent_connection_checked)
            compare(colour(icon.color), colour(Theme.success))
            mouseClick(toggle)
            verify(!AppWindow.permanent_connection_checked)
            compare(callback_log.calls, ["set_permanent_connection(true)", "set_permanent_connection(false)"])
        }

        function test_switch_follows_the_window() {
            const page = make()
            const toggle = findChild(page, "permanent_connection_switch")
            AppWindow.permanent_connection_checked = true
            verify(toggle.checked)
            compare(colour(findChild(page, "permanent_connection_icon").color), colour(Theme.success))
            AppWindow.permanent_connection_checked = false
            verify(!toggle.checked)
            compare(callback_log.calls, [])
        }

        function test_cards_recolour_with_the_theme() {
            const page = make()
            AppWindow.choose_theme(1)
            compare(colour(findChild(page, "permanent_connection_card").color), "#1F2937")
            compare(colour(findChild(page, "permanent_connection_card").border.color), "#374151")
            compare(colour(findChild(page, "permanent_connection_title").color), "#F3F4F6")
            compare(colour(findChild(page, "permanent_connection_icon").color), "#60A5FA")
            compare(colour(findChild(page, "app_password_card").color), "#1F2937")
        }

        function test_fields_are_password_fields_bound_both_ways_data() {
            return [
                {tag: "current", field: "current_app_password_field", property: "current_app_password_input",
                 placeholder: "Mot de passe actuel"},
                {tag: "new", field: "new_app_password_field", property: "new_app_password_input",
                 placeholder: "Nouveau mot de passe"},
                {tag: "confirm", field: "confirm_app_password_field", property: "confirm_app_password_input",
                 placeholder: "Confirmer le nouveau mot de passe"},
            ]
        }

        function test_fields_are_password_fields_bound_both_ways(data) {
            const page = make()
            const field = findChild(page, data.field)
            compare(field.echoMode, TextInput.Password)
            compare(field.placeholderText, data.placeholder)
            type_into(field, "abc")
            compare(AppWindow[data.property], "abc")
            AppWindow[data.property] = ""
            compare(field.text, "")
        }

        function test_new_password_reports_each_edit() {
            const page = make()
            type_into(findChild(page, "new_app_password_field"), "ab")
            compare(callback_log.calls, ["new_app_password_edited(a)", "new_app_password_edited(ab)"])
        }

        function test_meter_present_with_a_score() {
            const page = make()
            const meter = findChild(page, "app_password_meter")
            verify(!meter.visible)
            const card = findChild(page, "app_password_card")
            const height_before = card.height
            AppWindow.new_app_password_score = 2
            verify(meter.visible)
            tryCompare(card, "height", height_before + meter.height + 8)
            AppWindow.new_app_password_score = -1
            verify(!meter.visible)
        }

        function test_status_line() {
            const page = make()
            const status = findChild(page, "app_password_change_status")
            verify(!status.visible)
            AppWindow.app_password_change_status = "Mot de passe applicatif changé."
            verify(status.visible)
            compare(status.text, "Mot de passe applicatif changé.")
            compare(colour(status.color), colour(Theme.muted_text))
            compare(status.textFormat, Text.PlainText)
        }

        function test_button_and_busy_state() {
            const page = make()
            const button = findChild(page, "app_password_change_button")
            compare(button.text, "Changer le mot de passe applicatif")
            mouseClick(button)
            compare(callback_log.calls, ["submit_app_password_change"])
            AppWindow.app_password_change_busy = true
            compare(button.text, "Changement en cours…")
            verify(!button.enabled)
            callback_log.clear()
            mouseClick(button)
            compare(callback_log.calls, [])
        }

        function test_enter_data() {
            return [
                {tag: "current", field: "current_app_password_field", busy: false, calls: []},
                {tag: "new", field: "new_app_password_field", busy: false, calls: []},
                {tag: "confirm", field: "confirm_app_password_field", busy: false,
                 calls: ["submit_app_password_change"]},
                // A second change would race the first on the lock and the server list.
                {tag: "confirm while busy", field: "confirm_app_password_field", busy: true, calls: []},
            ]
        }

        function test_enter(data) {
            const page = make()
            AppWindow.app_password_change_busy = data.busy
            findChild(page, data.field).forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(callback_log.calls, data.calls)
        }

        function test_widths_follow_the_window() {
            const page = make()
            const column = findChild(page, "settings_column")
            for (const name of ["key_entry", "theme_entry", "permanent_connection_card", "app_password_card"]) {
                const item = findChild(page, name)
                compare(item.mapToItem(column.parent, 0, 0).x, 20, name)
                compare(item.width, 480, name)
            }
            for (const name of ["app_password_title", "current_app_password_field", "app_password_change_button"]) {
                const item = findChild(page, name)
                compare(item.mapToItem(findChild(page, "app_password_card"), 0, 0).x, 14, name)
                compare(item.width, 480 - 28, name)
            }
            const toggle = findChild(page, "permanent_connection_switch")
            verify(toggle.width >= 40)
            compare(toggle.mapToItem(findChild(page, "permanent_connection_card"), 0, 0).x + toggle.width, 480 - 14)
        }

        function test_narrow_window_keeps_the_minimum_width() {
            root.width = 150
            try {
                const page = make()
                const scroll = findChild(page, "settings_scroll")
                verify(scroll.contentWidth > scroll.width)
                verify(findChild(page, "current_app_password_field").width >= 160)
            } finally {
                root.width = 520
            }
        }
    }
}
