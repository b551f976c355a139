import QtQuick
import QtQuick.Controls
import QtTest
import Velnari.Reraderavi

// The first-run and unlock pages: the form column's layout rule (456 px at
// x 32 in a 520 px window, never under 160 px), the meter under the password
// field, the status line, the button's busy state, and which callbacks typing,
// Enter and a click invoke.
Item {
    id: root
    width: 520
    height: 700

    Component { id: first_run_page; FirstRunPage { width: root.width; height: root.height } }
    Component { id: unlock_page; UnlockPage { width: root.width; height: root.height } }

    LaidOutTestCase {
        name: "PasswordPages"
        when: windowShown

        function colour(value) { return String(value) }
        function left_of(item, page) { return item.mapToItem(page, 0, 0).x }

        function init() {
            root.width = 520
            root.height = 700
            AppWindow.choose_theme(0)
            AppWindow.first_run_password_input = ""
            AppWindow.first_run_confirm_input = ""
            AppWindow.first_run_password_score = -1
            AppWindow.first_run_password_strength_text = ""
            AppWindow.first_run_password_warning = ""
            AppWindow.first_run_password_suggestion = ""
            AppWindow.app_password_creation_busy = false
            AppWindow.app_password_creation_status = ""
            AppWindow.unlock_password_input = ""
            AppWindow.unlock_busy = false
            AppWindow.unlock_status = ""
            callback_log.clear()
        }

        function make(component) {
            const page = createTemporaryObject(component, root)
            verify(page)
            waitForItemPolished(findChild(page, "form_layout"))
            return page
        }

        function test_form_width_data() {
            return [
                {tag: "first run", component: first_run_page,
                 items: ["logo_row", "first_run_title", "first_run_explanation", "first_run_password", "first_run_confirm", "first_run_button"]},
                {tag: "unlock", component: unlock_page,
                 items: ["logo_row", "unlock_title", "unlock_subtitle", "unlock_password", "unlock_button"]},
            ]
        }

        function test_form_width(data) {
            const page = make(data.component)
            for (const name of data.items) {
                const item = findChild(page, name)
                verify(item, name)
                compare([left_of(item, page), item.width], [32, 456], name)
            }
            const logo = findChild(page, "app_logo")
            compare([logo.x, logo.width, logo.height], [184, 88, 88])
            compare(findChild(page, "logo_row").height, 88)
        }

        function test_never_under_160_px_data() {
            return [
                {tag: "first run", component: first_run_page, field: "first_run_password"},
                {tag: "unlock", component: unlock_page, field: "unlock_password"},
            ]
        }

        function test_never_under_160_px(data) {
            root.width = 150
            const page = make(data.component)
            const field = findChild(page, data.field)
            compare(left_of(field, page), 32)
            verify(field.width >= 160, "field width " + field.width)
            const column = findChild(page, "form_column")
            verify(column.width >= 224)
            // The surplus scrolls sideways.
            verify(findChild(page, "form_flickable").contentWidth > page.width)
        }

        function test_group_centred_vertically_data() {
            return [{tag: "first run", component: first_run_page, last: "first_run_button"},
                    {tag: "unlock", component: unlock_page, last: "unlock_button"}]
        }

        function test_group_centred_vertically(data) {
            root.height = 1000
            const page = make(data.component)
            const top = findChild(page, "logo_row").mapToItem(page, 0, 0).y
            const button = findChild(page, data.last)
            const bottom = page.height - button.mapToItem(page, 0, 0).y - button.height
            verify(top >= 32)
            fuzzyCompare(top, bottom, 1)
        }

        function test_password_fields_are_masked() {
            for (const [component, fields] of [[first_run_page, ["first_run_password", "first_run_confirm"]],
                                               [unlock_page, ["unlock_password"]]]) {
                const page = make(component)
                for (const name of fields) {
                    const field = findChild(page, name)
                    compare(field.echoMode, TextInput.Password, name)
                    verify(field.height >= 32)
                    verify(!field.activeFocus, name + " takes no focus when shown")
                }
            }
        }

        function test_first_run_meter_present_from_score_0() {
            const page = make(first_run_page)
            const meter = findChild(page, "first_run_meter")
            const confirm = findChild(page, "first_run_confirm")
            const password = findChild(page, "first_run_password")
            verify(!meter.visible)
            // No gap where the meter would stand.
            compare(confirm.y, password.y + password.height + 14)
            AppWindow.first_run_password_score = 0
            AppWindow.first_run_password_strength_text = "très faible"
            waitForItemPolished(findChild(page, "form_layout"))
            verify(meter.visible)
            compare([left_of(meter, page), meter.width], [32, 456])
            compare(meter.y, password.y + password.height + 14)
            compare(findChild(meter, "strength_caption").text, "Solidité : très faible (0/4)")
            compare(confirm.y, meter.y + meter.height + 14)
        }

        function test_typing_feeds_the_meter_and_the_properties() {
            const page = make(first_run_page)
            const password = findChild(page, "first_run_password")
            mouseClick(password)
            keyClick(Qt.Key_A)
            compare(AppWindow.first_run_password_input, "a")
            compare(callback_log.calls, ["first_run_password_edited(a)"])
            keyClick(Qt.Key_Backspace)
            compare(AppWindow.first_run_password_input, "")
            compare(callback_log.calls, ["first_run_password_edited(a)", "first_run_password_edited()"])

            callback_log.clear()
            mouseClick(findChild(page, "first_run_confirm"))
            keyClick(Qt.Key_B)
            compare(AppWindow.first_run_confirm_input, "b")
            compare(callback_log.calls, [])

            // The controller emptying the property empties the field.
            AppWindow.first_run_confirm_input = ""
            compare(findChild(page, "first_run_confirm").text, "")
        }

        function test_enter_and_click_data() {
            return [
                {tag: "first run, password field", component: first_run_page, field: "first_run_password",
                 button: "first_run_button", busy: "app_password_creation_busy", callback: "create_app_password",
                 idle_label: "Définir le mot de passe", busy_label: "Validation en cours…"},
                {tag: "first run, confirmation field", component: first_run_page, field: "first_run_confirm",
                 button: "first_run_button", busy: "app_password_creation_busy", callback: "create_app_password",
                 idle_label: "Définir le mot de passe", busy_label: "Validation en cours…"},
                {tag: "unlock", component: unlock_page, field: "unlock_password",
                 button: "unlock_button", busy: "unlock_busy", callback: "unlock_application",
                 idle_label: "Déverrouiller", busy_label: "Vérification en cours…"},
            ]
        }

        function test_enter_and_click(data) {
            const page = make(data.component)
            const field = findChild(page, data.field)
            const button = findChild(page, data.button)
            const label = findChild(button, "action_button_label")
            compare(label.text, data.idle_label)
            verify(button.enabled)

            mouseClick(field)
            keyClick(Qt.Key_Return)
            compare(callback_log.calls, [data.callback])
            callback_log.clear()
            mouseClick(button)
            compare(callback_log.calls, [data.callback])

            // While the action runs neither Enter nor the button starts another.
            AppWindow[data.busy] = true
            compare(label.text, data.busy_label)
            verify(!button.enabled)
            callback_log.clear()
            mouseClick(field)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            mouseClick(button)
            compare(callback_log.calls, [])
        }

        function test_status_line_data() {
            return [
                {tag: "first run clair", component: first_run_page, status: "app_password_creation_status",
                 line: "first_run_status", before: "first_run_button", theme: 0, colour: "#b91c1c"},
                {tag: "unlock sombre", component: unlock_page, status: "unlock_status",
                 line: "unlock_status", before: "unlock_button", theme: 1, colour: "#f87171"},
                {tag: "unlock vert", component: unlock_page, status: "unlock_status",
                 line: "unlock_status", before: "unlock_button", theme: 3, colour: "#b91c1c"},
            ]
        }

        function test_status_line(data) {
            AppWindow.choose_theme(data.theme)
            const page = make(data.component)
            const line = findChild(page, data.line)
            const button = findChild(page, data.before)
            verify(!line.visible)
            const long_text = "mot de passe ne respectant pas la politique minimale : <b>mot de passe trop court</b> : 3 caractère(s), minimum requis 12"
            AppWindow[data.status] = long_text
            waitForItemPolished(findChild(page, "form_layout"))
            verify(line.visible)
            compare(line.text, long_text)
            compare(line.textFormat, Text.PlainText)
            compare(colour(line.color), data.colour)
            compare([left_of(line, page), line.width], [32, 456])
            verify(line.lineCount > 1)
            compare(button.y, line.y + line.height + 14)
            AppWindow[data.status] = ""
            verify(!line.visible)
        }
    }
}
