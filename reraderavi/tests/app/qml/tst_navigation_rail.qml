import QtQuick
import QtQuick.Layouts
import QtTest
import Velnari.Reraderavi

// NavigationRail: the row of fixed cells around the stretching title, with
// and without the optional buttons, its seven signals, the busy sync button,
// and the background that alone follows the theme.
Item {
    id: root
    width: 520
    height: 300

    Component {
        id: rail_in_layout
        ColumnLayout {
            property alias rail: rail
            width: 520
            spacing: 0
            NavigationRail {
                id: rail
                title: "Accueil"
            }
        }
    }

    LaidOutTestCase {
        name: "NavigationRail"
        when: windowShown

        readonly property string long_title: "Une conversation dont le titre est bien plus long que la place laissée"

        function colour(value) { return String(value) }
        function part(rail, name) { return findChild(rail, name) }
        function box(item, rail) {
            const origin = item.mapToItem(rail, 0, 0)
            return [origin.x, origin.y, item.width, item.height]
        }

        function make(properties) {
            const holder = createTemporaryObject(rail_in_layout, root)
            for (const key in properties)
                holder.rail[key] = properties[key]
            waitForItemPolished(holder)
            waitForItemPolished(findChild(holder.rail, "nav_title").parent)
            return holder.rail
        }

        function cleanup() {
            AppWindow.choose_theme(0)
        }

        function test_layout_data() {
            // 520 = 8 + cells and 4 px gaps + 8; the title takes what the fixed cells leave.
            return [
                {tag: "home: no back, no sync", back: false, sync: false, title_x: 40, title_width: 252},
                {tag: "back only", back: true, sync: false, title_x: 84, title_width: 208},
                {tag: "sync only", back: false, sync: true, title_x: 40, title_width: 208},
                {tag: "thread: back and sync", back: true, sync: true, title_x: 84, title_width: 164},
            ]
        }

        function test_layout(data) {
            const rail = make({show_back: data.back, show_sync: data.sync})
            compare([rail.width, rail.height], [520, 52])
            compare(part(rail, "nav_back") !== null, data.back)
            compare(part(rail, "nav_sync") !== null, data.sync)

            const title = part(rail, "nav_title")
            compare(box(title, rail), [data.title_x, 0, data.title_width, 52])
            compare(box(part(rail, "nav_logo"), rail), [data.title_x - 32, 12, 28, 28])
            if (data.back)
                compare(box(part(rail, "nav_back"), rail), [8, 8, 40, 36])
            if (data.sync)
                compare(box(part(rail, "nav_sync"), rail), [252, 8, 40, 36])
            const items = ["nav_servers", "nav_theme", "nav_settings", "nav_information", "nav_lock"]
            for (let i = 0; i < items.length; ++i)
                compare(box(part(rail, items[i]), rail), [296 + 44 * i, 8, 40, 36], items[i])
        }

        function test_items_icons_and_labels() {
            const rail = make({show_back: true, show_sync: true})
            const expected = {
                nav_back: ["arrow-left", "Retour"],
                nav_sync: ["refresh-cw", "Synchroniser"],
                nav_servers: ["server", "Serveurs"],
                nav_theme: ["palette", "Thème"],
                nav_settings: ["settings", "Réglages"],
                nav_information: ["info", "Informations"],
                nav_lock: ["lock", "Verrouiller"],
            }
            for (const name in expected) {
                const item = part(rail, name)
                compare([item.icon, item.label], expected[name], name)
            }
        }

        function test_long_title_is_cut() {
            const rail = make({show_back: true, show_sync: true,
                               title: "Une conversation dont le titre est bien plus long que la place laissée"})
            const title = part(rail, "nav_title")
            verify(title.truncated)
            compare(title.lineCount, 1)
            compare(title.width, 164)
            compare(box(part(rail, "nav_lock"), rail), [472, 8, 40, 36])
        }

        // A long title at narrowing widths: first the logo goes, then the
        // buttons narrow to 36 px without gaps, then "Thème" goes; a short
        // title takes no more than its own width from the other cells.
        function test_cells_give_way_to_the_title_data() {
            return [
                {tag: "thread, 476 px: all there", back: true, sync: true, width: 476, title: long_title,
                 logo: true, theme: true, button: 40, title_width: 120},
                {tag: "thread, 475 px: no logo", back: true, sync: true, width: 475, title: long_title,
                 logo: false, theme: true, button: 40, title_width: 151},
                {tag: "thread, 444 px: no logo", back: true, sync: true, width: 444, title: long_title,
                 logo: false, theme: true, button: 40, title_width: 120},
                {tag: "thread, 443 px: narrow buttons", back: true, sync: true, width: 443, title: long_title,
                 logo: false, theme: true, button: 36, title_width: 175},
                {tag: "thread, 388 px: narrow buttons", back: true, sync: true, width: 388, title: long_title,
                 logo: false, theme: true, button: 36, title_width: 120},
                {tag: "thread, 387 px: no Thème", back: true, sync: true, width: 387, title: long_title,
                 logo: false, theme: false, button: 36, title_width: 155},
                {tag: "thread, 360 px: no Thème", back: true, sync: true, width: 360, title: long_title,
                 logo: false, theme: false, button: 36, title_width: 128},
                {tag: "back only, 360 px", back: true, sync: false, width: 360, title: long_title,
                 logo: false, theme: true, button: 36, title_width: 128},
                {tag: "home, 360 px", back: false, sync: false, width: 360, title: long_title,
                 logo: false, theme: true, button: 40, title_width: 124},
                {tag: "thread, 360 px, short title", back: true, sync: true, width: 360, title: "Jo",
                 logo: false, theme: true, button: 40, title_width: 36},
                {tag: "thread, 360 px, no title", back: true, sync: true, width: 360, title: "",
                 logo: true, theme: true, button: 40, title_width: 4},
            ]
        }

        function test_cells_give_way_to_the_title(data) {
            const rail = make({show_back: data.back, show_sync: data.sync, title: data.title})
            rail.parent.width = data.width
            waitForItemPolished(part(rail, "nav_title").parent)
            const title = part(rail, "nav_title")
            compare(title.width, data.title_width)
            compare(title.truncated, data.title === long_title)
            compare(part(rail, "nav_logo").visible, data.logo)
            compare(part(rail, "nav_theme").visible, data.theme)
            const lock = box(part(rail, "nav_lock"), rail)
            compare(lock, [data.width - 8 - data.button, 8, data.button, 36])
            for (const name of ["nav_back", "nav_sync", "nav_servers", "nav_settings", "nav_information"]) {
                const item = part(rail, name)
                if (item)
                    compare([item.visible, item.width], [true, data.button], name)
            }
        }

        function test_title_shown_as_written() {
            const rail = make({title: "Serveur <b>A</b>"})
            const title = part(rail, "nav_title")
            compare(title.text, "Serveur <b>A</b>")
            const marked = title.implicitWidth
            rail.title = "Serveur A"
            verify(marked > title.implicitWidth + 10)
        }

        function test_signals_data() {
            return [
                {tag: "back", item: "nav_back", signal_name: "back_clicked"},
                {tag: "sync", item: "nav_sync", signal_name: "sync_clicked"},
                {tag: "servers", item: "nav_servers", signal_name: "servers_clicked"},
                {tag: "theme", item: "nav_theme", signal_name: "theme_clicked"},
                {tag: "settings", item: "nav_settings", signal_name: "settings_clicked"},
                {tag: "information", item: "nav_information", signal_name: "information_clicked"},
                {tag: "lock", item: "nav_lock", signal_name: "lock_clicked"},
            ]
        }

        function test_signals(data) {
            const rail = make({show_back: true, show_sync: true})
            const emitted = []
            for (const item of test_signals_data())
                rail[item.signal_name].connect(() => emitted.push(item.signal_name))
            mouseClick(part(rail, data.item))
            compare(emitted, [data.signal_name])
        }

        function test_busy_sync_ignores_clicks() {
            const rail = make({show_back: true, show_sync: true, sync_busy: true})
            let syncs = 0
            rail.sync_clicked.connect(() => ++syncs)
            const sync = part(rail, "nav_sync")
            verify(sync.busy)
            mouseClick(sync)
            compare(syncs, 0)
            rail.sync_busy = false
            mouseClick(sync)
            compare(syncs, 1)
        }

        function test_optional_buttons_come_and_go() {
            const rail = make({show_back: true, show_sync: true})
            rail.show_back = false
            rail.show_sync = false
            waitForItemPolished(part(rail, "nav_title").parent)
            compare(part(rail, "nav_back"), null)
            compare(part(rail, "nav_sync"), null)
            compare(part(rail, "nav_title").width, 252)
        }

        function test_background_follows_theme_data() {
            return [
                {tag: "clair", theme: 0, background: "#334155"},
                {tag: "sombre", theme: 1, background: "#0b1220"},
                {tag: "bleu", theme: 2, background: "#1e40af"},
                {tag: "vert", theme: 3, background: "#166534"},
            ]
        }

        function test_background_follows_theme(data) {
            const rail = make({show_back: false})
            AppWindow.choose_theme(data.theme)
            compare(colour(rail.color), data.background)
            compare(colour(part(rail, "nav_title").color), "#ffffff")
            compare(part(rail, "nav_title").width, 252)
        }
    }
}
