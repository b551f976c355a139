import QtQuick
import QtTest
import Velnari.Reraderavi

// The directory page: the empty-state hints, the own certificate's export
// button, administrator rows and contact cards coloured by their status, the
// removal confirmation inside one card, and the import button's rules.
Item {
    id: root
    width: 520
    height: 3000

    Component { id: directory_page; DirectoryPage { anchors.fill: parent } }

    readonly property var bob: ({file_name: "Martin_Bob.json", fingerprint_text: "AAAA BBBB", firstname: "Bob",
                                 kind_label: "Membre d'organisation", lastname: "MARTIN", organisation: "ACME Corp",
                                 role: "Comptable", status_label: "Fiable", status_ok: true})
    readonly property var eve: ({file_name: "Leroy_Eve.json", fingerprint_text: "CCCC DDDD", firstname: "Eve",
                                 kind_label: "Ajouté depuis un message", lastname: "<b>LEROY</b>", organisation: "",
                                 role: "", status_label: "Ajouté depuis un message (non vérifié)", status_ok: false})
    readonly property var admin: ({file_name: "Martin_Alice.json", fingerprint_text: "EEEE FFFF", firstname: "Alice",
                                   kind_label: "Clé admin", lastname: "MARTIN", organisation: "ACME Corp", role: "",
                                   status_label: "Signé par un admin inconnu", status_ok: false})

    LaidOutTestCase {
        name: "DirectoryPage"
        when: windowShown

        function init() {
            row_models.set("directory_admins_model", [])
            row_models.set("directory_users_model", [])
            AppWindow.directory_status = ""
            AppWindow.directory_busy = false
            AppWindow.key_document_path = ""
            AppWindow.contact_removal_id = ""
            AppWindow.contact_removal_label = ""
            AppWindow.server_identity_text = ""
            callback_log.clear()
        }

        function make() {
            const page = createTemporaryObject(directory_page, root)
            waitForItemPolished(page)
            return page
        }

        function test_empty_directory() {
            const page = make()
            verify(findChild(page, "admins_empty_state").visible)
            verify(findChild(page, "contacts_empty_state").visible)
            compare(findChild(page, "contacts_empty_state").text,
                    "Aucun contact pour ce serveur. Importez un certificat de contact ci-dessous.")
            row_models.set("directory_admins_model", [root.admin])
            verify(!findChild(page, "admins_empty_state").visible)
            verify(findChild(page, "contacts_empty_state").visible)
        }

        function test_export_certificate_button_data() {
            return [
                {tag: "no identity", identity: "", button: false},
                {tag: "no certificate", identity: "Aucun certificat d'organisation pour ce serveur", button: false},
                {tag: "other case", identity: "aucun certificat d'organisation pour ce serveur", button: true},
                {tag: "identity", identity: "Vous êtes : Alice LEFÈVRE sur ce serveur", button: true},
            ]
        }

        function test_export_certificate_button(data) {
            AppWindow.server_identity_text = data.identity
            const page = make()
            const button = findChild(page, "export_certificate_button")
            compare(button.visible, data.button)
            compare(findChild(page, "own_certificate_text").text, data.identity)
            if (data.button) {
                mouseClick(button)
                compare(callback_log.calls, ["export_my_certificate"])
            }
        }

        function test_cards_by_status_data() {
            return [
                {tag: "trusted member", row: root.bob, colour: "success",
                 kind: "Membre d'organisation — Comptable (ACME Corp)"},
                {tag: "sender from a message", row: root.eve, colour: "warning", kind: "Ajouté depuis un message"},
            ]
        }

        function test_cards_by_status(data) {
            row_models.set("directory_users_model", [data.row])
            const page = make()
            const card = findChild(page, "contact_card_" + data.row.file_name)
            verify(card)
            compare(findChild(card, "contact_name").text, data.row.firstname + " " + data.row.lastname)
            compare(findChild(card, "contact_name").textFormat, Text.PlainText)
            compare(findChild(card, "contact_kind").text, data.kind)
            compare(findChild(card, "contact_status").text, data.row.status_label)
            compare(String(findChild(card, "contact_status").color), String(Theme[data.colour]))
            compare(String(findChild(card, "contact_icon").color), String(Theme[data.colour]))
            compare(findChild(card, "contact_fingerprint").font.pixelSize, 10)
            verify(!findChild(page, "contacts_empty_state").visible)

            mouseClick(findChild(card, "discuss_button"))
            mouseClick(findChild(card, "export_button"))
            compare(callback_log.calls, ["discuss_with_contact(" + data.row.file_name + ")",
                                         "export_directory_document(" + data.row.file_name + ")"])
        }

        function test_admin_rows() {
            row_models.set("directory_admins_model", [root.admin])
            const page = make()
            const row = findChild(page, "admin_row_Martin_Alice.json")
            compare(findChild(row, "admin_kind").text, "Clé admin (ACME Corp)")
            compare(String(findChild(row, "admin_status").color), String(Theme.warning))
            mouseClick(findChild(row, "admin_export_button"))
            compare(callback_log.calls, ["export_directory_document(Martin_Alice.json)"])
        }

        function test_removal_confirmation_moves_and_confirms_once() {
            row_models.set("directory_users_model", [root.bob, root.eve])
            const page = make()
            const bob_card = findChild(page, "contact_card_Martin_Bob.json")
            const eve_card = findChild(page, "contact_card_Leroy_Eve.json")
            mouseClick(findChild(bob_card, "remove_button"))
            compare(AppWindow.contact_removal_id, "Martin_Bob.json")
            compare(AppWindow.contact_removal_label, "Bob MARTIN")
            verify(findChild(bob_card, "removal_confirmation_slot").active)
            verify(!findChild(eve_card, "removal_confirmation_slot").active)

            mouseClick(findChild(eve_card, "remove_button"))
            verify(!findChild(bob_card, "removal_confirmation_slot").active)
            waitForItemPolished(page)
            const question = findChild(eve_card, "removal_question")
            verify(question.text.startsWith("Retirer « Eve <b>LEROY</b> » du répertoire ?"))
            compare(question.textFormat, Text.PlainText)
            compare(String(question.color), String(Theme.danger))

            mouseClick(findChild(eve_card, "cancel_removal_button"))
            compare(AppWindow.contact_removal_id, "")
            compare(AppWindow.contact_removal_label, "Eve <b>LEROY</b>")
            compare(callback_log.calls, [])

            mouseClick(findChild(bob_card, "remove_button"))
            waitForItemPolished(page)
            AppWindow.directory_busy = true
            mouseClick(findChild(bob_card, "confirm_removal_button"))
            compare(callback_log.calls, ["remove_contact(Martin_Bob.json)"])
            compare(AppWindow.contact_removal_id, "")
            verify(!findChild(bob_card, "removal_confirmation_slot").active)
        }

        function test_import_button_data() {
            return [
                {tag: "no file", path: "", busy: false, enabled: false, label: "Importer"},
                {tag: "file chosen", path: "/home/a/contact.json", busy: false, enabled: true, label: "Importer"},
                {tag: "running", path: "/home/a/contact.json", busy: true, enabled: false, label: "Import en cours…"},
                {tag: "running, no file", path: "", busy: true, enabled: false, label: "Import en cours…"},
            ]
        }

        function test_import_button(data) {
            AppWindow.key_document_path = data.path
            AppWindow.directory_busy = data.busy
            const page = make()
            const button = findChild(page, "import_document_button")
            compare(button.enabled, data.enabled)
            compare(button.text, data.label)
            compare(findChild(page, "key_document_line").text, data.path !== "" ? data.path : "Aucun fichier sélectionné")
            mouseClick(button)
            mouseClick(findChild(page, "choose_key_document_button"))
            compare(callback_log.calls, data.enabled ? ["import_key_document", "choose_key_document"]
                                                     : ["choose_key_document"])
        }

        function test_status_line_and_conversations_row() {
            const page = make()
            const line = findChild(page, "directory_status_line")
            verify(!line.visible)
            AppWindow.directory_status = "Export annulé."
            verify(line.visible)
            compare(String(line.color), String(Theme.danger))
            mouseClick(findChild(page, "conversations_row"))
            compare(callback_log.calls, ["switch_to_conversations"])
        }
    }
}
