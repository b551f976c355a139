import QtQuick
import QtTest
import Velnari.Reraderavi

// The servers page and the server detail page as they follow the window's
// state: status line, empty state, rows, the add card, the connection card,
// the update line, the rename row and form with the rename's refusal, and the
// deletion confirmation.
Item {
    id: root
    width: 520
    height: 700

    Component { id: servers_page; ServersPage { anchors.fill: parent } }
    Component { id: detail_page; ServerDetailPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "ServerPages"
        when: windowShown

        function init() {
            AppWindow.choose_theme(0)
            AppWindow.servers_status = ""
            AppWindow.servers_busy = false
            AppWindow.admin_folder_path = ""
            AppWindow.current_server_id = "id-a"
            AppWindow.current_server_label = "Serveur <b>A</b>"
            AppWindow.server_connection_text = "HTTPS https://a.example"
            AppWindow.server_identity_text = "Aucun certificat d'organisation pour ce serveur"
            AppWindow.server_info_update_busy = false
            AppWindow.server_info_update_status = ""
            AppWindow.rename_server_id = ""
            AppWindow.rename_server_input = ""
            AppWindow.server_deletion_id = ""
            row_models.set("servers_model", [])
            callback_log.clear()
        }

        function page(component, column) {
            const shown = createTemporaryObject(component, root)
            waitForItemPolished(findChild(shown, column))
            return shown
        }

        function test_servers_lines_data() {
            return [
                {tag: "empty", status: "", servers: 0},
                {tag: "error, empty", status: "stockage : <b>illisible</b>", servers: 0},
                {tag: "two servers", status: "", servers: 2},
            ]
        }

        function test_servers_lines(data) {
            if (data.servers)
                row_models.set("servers_model", [
                    {url: "https://a.example", label: "A", server_id: "id-a", server_user_id: ""},
                    {url: "", label: "", server_id: "id-b", server_user_id: ""},
                ])
            AppWindow.servers_status = data.status
            const shown = page(servers_page, "servers_column")
            const status = findChild(shown, "servers_status_text")
            compare(status !== null, data.status !== "")
            if (status) {
                compare(status.text, data.status)
                compare(status.textFormat, Text.PlainText)
                compare(status.color, Qt.color("#b91c1c"))
            }
            const empty = findChild(shown, "servers_empty_state")
            compare(empty !== null, data.servers === 0)
            if (empty) compare(empty.text, "Aucun serveur configuré. Ajoutez-en un ci-dessous.")
            if (data.servers) {
                const row = findChild(shown, "server_row_id-b")
                compare(row.title, "")
                mouseClick(row)
                compare(callback_log.calls, ["open_server(id-b, )"])
            }
        }

        function test_add_card_data() {
            return [
                {tag: "no folder", folder: "", busy: false, text: "Aucun dossier sélectionné", label: "Ajouter", enabled: false},
                {tag: "folder", folder: "/home/u/admin", busy: false, text: "/home/u/admin", label: "Ajouter", enabled: true},
                {tag: "busy", folder: "/home/u/admin", busy: true, text: "/home/u/admin", label: "Ajout en cours…", enabled: false},
                {tag: "busy, no folder", folder: "", busy: true, text: "Aucun dossier sélectionné", label: "Ajout en cours…", enabled: false},
            ]
        }

        function test_add_card(data) {
            AppWindow.admin_folder_path = data.folder
            AppWindow.servers_busy = data.busy
            const shown = page(servers_page, "servers_column")
            compare(findChild(shown, "admin_folder_text").text, data.text)
            const add = findChild(shown, "add_server_button")
            compare(add.text, data.label)
            compare(add.enabled, data.enabled)
            mouseClick(add)
            mouseClick(findChild(shown, "choose_admin_folder_button"))
            compare(callback_log.calls, data.enabled ? ["add_server_from_folder", "choose_admin_folder"]
                                                     : ["choose_admin_folder"])
        }

        function test_detail_rows() {
            const shown = page(detail_page, "server_detail_column")
            mouseClick(findChild(shown, "directory_row"))
            mouseClick(findChild(shown, "update_connection_row"))
            AppWindow.server_info_update_busy = true
            compare(findChild(shown, "update_connection_row").title, "Mise à jour en cours…")
            // Still clickable while the update runs.
            mouseClick(findChild(shown, "update_connection_row"))
            compare(callback_log.calls, ["open_server_directory", "update_server_connection", "update_server_connection"])
            verify(findChild(shown, "server_info_update_text") === null)
            AppWindow.server_info_update_status = "Connexion mise à jour."
            const line = findChild(shown, "server_info_update_text")
            compare(line.text, "Connexion mise à jour.")
            compare(line.color, Qt.color("#6b7280"))
        }

        function test_rename() {
            const shown = page(detail_page, "server_detail_column")
            verify(findChild(shown, "rename_server_dialog") === null)
            mouseClick(findChild(shown, "rename_server_row"))
            compare(AppWindow.rename_server_id, "id-a")
            compare(AppWindow.rename_server_input, "Serveur <b>A</b>")
            compare(findChild(shown, "rename_slot").item.objectName, "rename_server_dialog")
            const field = findChild(shown, "rename_server_field")
            compare(field.text, "Serveur <b>A</b>")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_Return)
            compare(callback_log.calls, ["rename_open_server(id-a, b)"])
            compare(AppWindow.rename_server_id, "")
            compare(AppWindow.rename_server_input, "b")
            compare(findChild(shown, "rename_slot").item.objectName, "rename_server_row")

            // The controller opens the form again with its refusal.
            AppWindow.servers_status = "libellé requis"
            AppWindow.rename_server_id = "id-a"
            tryVerify(() => findChild(shown, "rename_status") !== null)
            compare(findChild(shown, "rename_status").text, "libellé requis")
            compare(findChild(shown, "rename_server_field").text, "b")
            callback_log.clear()
            mouseClick(findChild(shown, "rename_cancel"))
            compare(callback_log.calls, [])
            compare(AppWindow.rename_server_id, "")
        }

        function test_rename_form_of_another_server_data() {
            return [
                {tag: "closed", rename: "", form: false},
                {tag: "this server's", rename: "id-a", form: true},
                {tag: "another server's", rename: "id-b", form: false},
            ]
        }

        // A form left open on another server never shows under this one's title.
        function test_rename_form_of_another_server(data) {
            AppWindow.rename_server_id = data.rename
            AppWindow.rename_server_input = "Serveur B"
            const shown = page(detail_page, "server_detail_column")
            compare(findChild(shown, "rename_slot").item.objectName,
                    data.form ? "rename_server_dialog" : "rename_server_row")
            if (data.form)
                return
            mouseClick(findChild(shown, "rename_server_row"))
            compare(AppWindow.rename_server_id, "id-a")
            compare(AppWindow.rename_server_input, "Serveur <b>A</b>")
            tryCompare(findChild(shown, "rename_slot").item, "objectName", "rename_server_dialog")
            mouseClick(findChild(shown, "rename_validate"))
            compare(callback_log.calls, ["rename_open_server(id-a, Serveur <b>A</b>)"])
        }

        function test_deletion_confirmation_data() {
            return [
                {tag: "none", deletion: "", shown: false},
                {tag: "another server", deletion: "id-z", shown: false},
                {tag: "this server", deletion: "id-a", shown: true},
            ]
        }

        function test_deletion_confirmation(data) {
            AppWindow.server_deletion_id = data.deletion
            const shown = page(detail_page, "server_detail_column")
            compare(findChild(shown, "delete_server_confirmation") !== null, data.shown)
        }

        function test_deletion_flow() {
            const shown = page(detail_page, "server_detail_column")
            mouseClick(findChild(shown, "delete_server_row"))
            const card = findChild(shown, "delete_server_confirmation")
            verify(card !== null)
            waitForItemPolished(findChild(shown, "server_detail_column"))
            const question = findChild(card, "delete_server_question")
            compare(question.text, "Supprimer « Serveur <b>A</b> » ? Le répertoire de contacts et les fils de discussion de ce serveur seront aussi supprimés, définitivement.")
            compare(question.textFormat, Text.PlainText)
            AppWindow.current_server_label = "Nouveau"
            verify(question.text.startsWith("Supprimer « Nouveau » ?"))
            mouseClick(findChild(card, "delete_server_cancel"))
            compare(AppWindow.server_deletion_id, "")
            compare(callback_log.calls, [], callback_log.calls.join(";"))
            mouseClick(findChild(shown, "delete_server_row"))
            waitForItemPolished(findChild(shown, "server_detail_column"))
            mouseClick(findChild(findChild(shown, "delete_server_confirmation"), "delete_server_confirm"))
            compare(callback_log.calls, ["delete_server(id-a)"])
            compare(AppWindow.server_deletion_id, "")
            compare(findChild(shown, "delete_confirmation_slot").item, null)
        }
    }
}
