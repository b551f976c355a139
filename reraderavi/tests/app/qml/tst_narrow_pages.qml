import QtQuick
import QtTest
import Velnari.Reraderavi

// Pages in a narrow window: whatever the width, every control of a page (each
// pointer area, push button, switch and text field) can be scrolled into the
// window, whole when it fits, else each of its edges in turn. The bar does not
// scroll: its items are checked from the window's least width up.
Item {
    id: root
    width: 520
    height: 640

    readonly property int window_minimum_width: 360

    Component { id: key_page; KeyPage { anchors.fill: parent } }
    Component { id: home_page; HomePage { anchors.fill: parent } }
    Component { id: servers_page; ServersPage { anchors.fill: parent } }
    Component { id: detail_page; ServerDetailPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "NarrowPages"
        when: windowShown

        function init() {
            root.width = 520
            AppWindow.choose_theme(0)
            AppWindow.key_exists = false
            AppWindow.key_creation_form_shown = false
            AppWindow.key_page_unlocked = false
            AppWindow.key_creation_password_score = -1
            AppWindow.key_creation_busy = false
            AppWindow.private_key_export_busy = false
            AppWindow.signature_request_busy = false
            AppWindow.key_password_change_busy = false
            AppWindow.content_key_unlocked = false
            AppWindow.home_busy = false
            AppWindow.home_sync_report = ""
            AppWindow.server_unlock_server_id = ""
            AppWindow.current_server_id = "id-a"
            AppWindow.current_server_label = "Serveur A"
            AppWindow.rename_server_id = ""
            AppWindow.server_deletion_id = ""
            AppWindow.server_info_update_busy = false
            row_models.set("servers_model", [])
        }

        // The window's states that show the most controls of each page.
        function key_form() {}
        function nothing_open() {}
        function key_replacing() { AppWindow.key_exists = true; AppWindow.key_creation_form_shown = true }
        function key_locked() { AppWindow.key_exists = true }
        function key_unlocked() { AppWindow.key_exists = true; AppWindow.key_page_unlocked = true }
        function key_busy() {
            key_unlocked()
            AppWindow.private_key_export_busy = true
            AppWindow.signature_request_busy = true
            AppWindow.key_password_change_busy = true
        }
        function servers() {
            row_models.set("servers_model", [
                {url: "https://a.example", label: "Serveur A", server_id: "id-a", server_user_id: "u"},
                {url: "", label: "Partage", server_id: "id-b", server_user_id: "u"},
            ])
        }
        function home_unlocking() { servers(); AppWindow.server_unlock_server_id = "id-b" }
        function home_busy() { servers(); AppWindow.home_busy = true; AppWindow.home_sync_report = "A : rien de nouveau" }
        function detail_forms() {
            AppWindow.rename_server_id = "id-a"
            AppWindow.server_deletion_id = "id-a"
        }

        function test_controls_reachable_data() {
            const cases = [
                {tag: "key page, creation form", page: key_page, state: key_form},
                {tag: "key page, replacing the key", page: key_page, state: key_replacing},
                {tag: "key page, locked key", page: key_page, state: key_locked},
                {tag: "key page, unlocked key", page: key_page, state: key_unlocked},
                {tag: "key page, unlocked key, actions running", page: key_page, state: key_busy},
                {tag: "home page, servers", page: home_page, state: servers},
                {tag: "home page, key-password panel", page: home_page, state: home_unlocking},
                {tag: "home page, synchronising", page: home_page, state: home_busy},
                {tag: "servers page", page: servers_page, state: servers},
                {tag: "server page, rename form and deletion", page: detail_page, state: detail_forms},
            ]
            const rows = []
            for (const width of [200, root.window_minimum_width]) {
                for (const c of cases)
                    rows.push({tag: c.tag + ", " + width + " px", page: c.page, state: c.state, width: width})
            }
            return rows
        }

        function test_no_sideways_scrolling_while_the_content_fits_data() {
            return [
                {tag: "home page", page: home_page, state: servers},
                {tag: "servers page", page: servers_page, state: servers},
                {tag: "server page", page: detail_page, state: nothing_open},
            ]
        }

        // Narrower than a fixed floor but wide enough for every control shown:
        // the content takes the window's width and nothing scrolls sideways.
        function test_no_sideways_scrolling_while_the_content_fits(data) {
            root.width = 250
            data.state()
            const page = createTemporaryObject(data.page, root)
            verify(layout_pass.wait(page))
            const found = controls(page, false, [])
            const view = view_of(found.find(entry => !entry.in_bar).item)
            compare(view.contentWidth, view.width)
        }

        function is_control(item) {
            return /^QQuick(MouseArea|TextField|Button|Switch)\b/.test(String(item))
        }

        function controls(item, in_bar, found) {
            if (!item.visible)
                return found
            const bar = in_bar || item.objectName === "navigation_rail"
            if (is_control(item) && item.enabled)
                found.push({item: item, in_bar: bar})
            for (let i = 0; i < item.children.length; ++i)
                controls(item.children[i], bar, found)
            return found
        }

        function view_of(item) {
            for (let up = item.parent; up; up = up.parent) {
                if (up.contentX !== undefined && up.contentWidth !== undefined && up.flick !== undefined)
                    return up
            }
            return null
        }

        function clamp(value, least, most) { return Math.min(Math.max(value, least), Math.max(least, most)) }

        // Scrolls `view` so that `start` (and `end` when it fits) of the item's
        // extent along one axis lies in the view, then answers the item's rect in the window.
        function bring(view, item, along_x, to_end) {
            const inner = item.mapToItem(view.contentItem, 0, 0, item.width, item.height)
            const start = along_x ? inner.x : inner.y
            const extent = along_x ? inner.width : inner.height
            const size = along_x ? view.width : view.height
            const content = along_x ? view.contentWidth : view.contentHeight
            const wanted = to_end && extent > size ? start + extent - size : start
            if (along_x)
                view.contentX = clamp(wanted, 0, content - size)
            else
                view.contentY = clamp(wanted, 0, content - size)
            layout_pass.wait(item)
            return item.mapToItem(root, 0, 0, item.width, item.height)
        }

        function test_controls_reachable(data) {
            root.width = data.width
            data.state()
            const page = createTemporaryObject(data.page, root)
            verify(layout_pass.wait(page))
            const found = controls(page, false, [])
            verify(found.length > 3, "controls found: " + found.length)
            for (const entry of found) {
                const item = entry.item
                const name = String(item) + " in " + String(item.parent)
                verify(item.width > 0 && item.height > 0, name + " has no size")
                if (entry.in_bar) {
                    if (root.width < root.window_minimum_width)
                        continue
                    const shown = item.mapToItem(root, 0, 0, item.width, item.height)
                    verify(shown.x >= 0 && shown.x + shown.width <= root.width + 0.5, name + " cut off in the bar")
                    continue
                }
                const view = view_of(item)
                verify(view, name + " is in no scroll view")
                for (const along_x of [true, false]) {
                    for (const to_end of [false, true]) {
                        const shown = bring(view, item, along_x, to_end)
                        const start = along_x ? shown.x : shown.y
                        const extent = along_x ? shown.width : shown.height
                        const view_start = along_x ? view.mapToItem(root, 0, 0).x : view.mapToItem(root, 0, 0).y
                        const view_end = view_start + (along_x ? view.width : view.height)
                        const edge = to_end ? start + extent : start
                        const whole = extent <= view_end - view_start
                        verify(edge >= view_start - 0.5 && edge <= view_end + 0.5,
                               name + (to_end ? " end" : " start") + (along_x ? " across" : " down")
                               + " at " + edge + " outside " + view_start + ".." + view_end)
                        if (whole)
                            verify(start >= view_start - 0.5 && start + extent <= view_end + 0.5,
                                   name + " not whole in view " + (along_x ? "across" : "down"))
                    }
                }
            }
        }
    }
}
