import QtQuick
import QtTest
import Velnari.Reraderavi

// The pages' navigation rails: each page's title and optional buttons, and
// each button's AppWindow callback.
Item {
    id: root
    width: 520
    height: 700

    Component { id: home_page; HomePage { anchors.fill: parent } }
    Component { id: servers_page; ServersPage { anchors.fill: parent } }
    Component { id: server_detail_page; ServerDetailPage { anchors.fill: parent } }
    Component { id: key_page; KeyPage { anchors.fill: parent } }
    Component { id: directory_page; DirectoryPage { anchors.fill: parent } }
    Component { id: conversations_page; ConversationsPage { anchors.fill: parent } }
    Component { id: thread_page; ThreadPage { anchors.fill: parent } }
    Component { id: settings_page; SettingsPage { anchors.fill: parent } }
    Component { id: theme_page; ThemePage { anchors.fill: parent } }
    Component { id: information_page; InformationPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "PageRails"
        when: windowShown

        readonly property var navigation: [
            ["nav_servers", "open_servers_page"],
            ["nav_theme", "open_theme_page"],
            ["nav_settings", "open_settings"],
            ["nav_information", "open_information_page"],
            ["nav_lock", "lock_application"],
        ]

        function init() {
            AppWindow.current_server_label = "Serveur <b>A</b>"
            AppWindow.current_thread_title = "Camille Martin"
            AppWindow.thread_sync_busy = false
            callback_log.clear()
        }

        function test_rail_data() {
            return [
                {tag: "HomePage", component: home_page, title: "Accueil", back: false, sync: false},
                {tag: "ServersPage", component: servers_page, title: "Serveurs", back: true, sync: false},
                {tag: "ServerDetailPage", component: server_detail_page, title: "Serveur <b>A</b>", back: true, sync: false},
                {tag: "KeyPage", component: key_page, title: "Clé de chiffrement", back: true, sync: false},
                {tag: "DirectoryPage", component: directory_page, title: "Répertoire — Serveur <b>A</b>", back: true, sync: false},
                {tag: "ConversationsPage", component: conversations_page, title: "Serveur <b>A</b>", back: true, sync: false},
                {tag: "ThreadPage", component: thread_page, title: "Camille Martin", back: true, sync: true},
                {tag: "SettingsPage", component: settings_page, title: "Réglages", back: true, sync: false},
                {tag: "ThemePage", component: theme_page, title: "Thème", back: true, sync: false},
                {tag: "InformationPage", component: information_page, title: "Informations", back: true, sync: false},
            ]
        }

        function test_rail(data) {
            const page = createTemporaryObject(data.component, root)
            compare(page.objectName, data.tag)
            const rail = findChild(page, "navigation_rail")
            waitForItemPolished(rail.parent)
            const origin = rail.mapToItem(page, 0, 0)
            compare([origin.x, origin.y, rail.width, rail.height], [0, 0, 520, 52])
            compare(findChild(rail, "nav_title").text, data.title)
            compare(findChild(rail, "nav_back") !== null, data.back)
            compare(findChild(rail, "nav_sync") !== null, data.sync)

            for (const [item, callback] of navigation) {
                callback_log.clear()
                mouseClick(findChild(rail, item))
                compare(callback_log.calls, [callback], item)
            }
            if (data.back) {
                callback_log.clear()
                mouseClick(findChild(rail, "nav_back"))
                compare(callback_log.calls, ["go_back"])
            }
            if (data.sync) {
                callback_log.clear()
                mouseClick(findChild(rail, "nav_sync"))
                compare(callback_log.calls, ["sync_thread"])
            }
        }

        function test_titles_follow_window_properties() {
            const page = createTemporaryObject(directory_page, root)
            const title = findChild(page, "nav_title")
            AppWindow.current_server_label = "Autre serveur"
            compare(title.text, "Répertoire — Autre serveur")
        }

        function test_thread_sync_busy() {
            const page = createTemporaryObject(thread_page, root)
            const sync = findChild(page, "nav_sync")
            AppWindow.thread_sync_busy = true
            verify(sync.busy)
            mouseClick(sync)
            compare(callback_log.calls, [])
            AppWindow.thread_sync_busy = false
            verify(!sync.busy)
            mouseClick(sync)
            compare(callback_log.calls, ["sync_thread"])
        }
    }
}
