import QtQuick
import QtQuick.Controls
import QtTest
import Velnari.Reraderavi

// The main window: one page at a time, a new instance each time its number is
// set, the same one when the number does not change; theme changes recolour
// the shown page in place and switch the standard widgets' light or dark colours.
Item {
    id: root

    Component {
        id: main_window
        Main {}
    }

    Component {
        id: standard_widgets
        Column {
            property alias field: field
            property alias button: button
            TextField { id: field; width: 200; text: "Texte" }
            Button { id: button; text: "Annuler" }
        }
    }

    LaidOutTestCase {
        name: "MainWindow"
        when: windowShown

        property var window: null

        function colour(value) { return String(value) }
        function slot(page) { return findChild(window.contentItem, "page_slot_" + page) }

        function init() {
            AppWindow.current_page = AppWindow.BrandBlock
            window = createTemporaryObject(main_window, root)
        }

        function cleanup() {
            AppWindow.current_page = AppWindow.BrandBlock
            AppWindow.choose_theme(0)
        }

        function test_starts_on_the_start_screen() {
            compare([window.width, window.height], [520, 700])
            compare(window.title, "velnari-messagerie")
            compare(colour(window.color), "#f4f6fa")
            compare(slot(0).item.objectName, "BrandBlock")
            for (let page = 1; page <= 12; ++page)
                compare(slot(page).item, null, "slot " + page)
        }

        function test_each_page_number_shows_its_page_data() {
            const names = ["BrandBlock", "FirstRunPage", "UnlockPage", "HomePage", "ServersPage", "ServerDetailPage",
                           "KeyPage", "DirectoryPage", "ConversationsPage", "ThreadPage", "SettingsPage",
                           "ThemePage", "InformationPage"]
            return names.map((name, page) => ({tag: page + " " + name, page: page, name: name}))
        }

        function test_each_page_number_shows_its_page(data) {
            AppWindow.current_page = data.page
            for (let page = 0; page <= 12; ++page)
                compare(slot(page).item !== null, page === data.page, "slot " + page)
            const shown = slot(data.page).item
            compare(shown.objectName, data.name)
            compare([shown.x, shown.y, shown.width, shown.height], [0, 0, 520, 700])
            window.visible = true
            window.width = 300
            window.height = 400
            tryVerify(() => shown.width === 300 && shown.height === 400)
        }

        function test_leaving_and_returning_gives_a_new_page() {
            AppWindow.current_page = AppWindow.HomePage
            const first = slot(3).item
            verify(first !== null)
            AppWindow.current_page = AppWindow.ServersPage
            compare(slot(3).item, null)
            verify(slot(4).item !== null)
            AppWindow.current_page = AppWindow.HomePage
            verify(slot(3).item !== null)
            verify(slot(3).item !== first)
        }

        function test_same_page_number_keeps_the_page() {
            AppWindow.current_page = AppWindow.ServerDetailPage
            const shown = slot(5).item
            AppWindow.current_page = AppWindow.ServerDetailPage
            verify(slot(5).item === shown)
        }

        function test_theme_change_recolours_the_page_in_place() {
            AppWindow.current_page = AppWindow.HomePage
            const shown = slot(3).item
            const rail = findChild(shown, "navigation_rail")
            compare(colour(rail.color), "#334155")
            AppWindow.choose_theme(2)
            verify(slot(3).item === shown)
            compare(colour(rail.color), "#1e40af")
            compare(colour(window.color), "#eef4ff")
            AppWindow.choose_theme(1)
            compare(colour(window.color), "#111827")
        }

        function test_window_title_follows_its_property() {
            AppWindow.window_title = "velnari-messagerie — /x"
            compare(window.title, "velnari-messagerie — /x")
            AppWindow.window_title = "velnari-messagerie"
        }

        function test_standard_widgets_follow_light_or_dark_data() {
            return [
                {tag: "clair", theme: 0, base: "#ffffff", text: "#000000", button: "#efefef"},
                {tag: "sombre", theme: 1, base: "#1e1e1e", text: "#ffffff", button: "#353535"},
                {tag: "bleu after sombre", theme: 2, base: "#ffffff", text: "#000000", button: "#efefef"},
                {tag: "vert", theme: 3, base: "#ffffff", text: "#000000", button: "#efefef"},
                {tag: "index out of range", theme: 7, base: "#ffffff", text: "#000000", button: "#efefef"},
            ]
        }

        function test_standard_widgets_follow_light_or_dark(data) {
            AppWindow.choose_theme(1)
            AppWindow.choose_theme(data.theme)
            window.visible = true
            const widgets = createTemporaryObject(standard_widgets, window.contentItem)
            compare(colour(widgets.field.palette.base), data.base)
            compare(colour(widgets.field.palette.text), data.text)
            compare(colour(widgets.button.palette.button), data.button)
            waitForRendering(window.contentItem)
            // What Fusion draws: the field's inside in the base colour, the button's in the button colour.
            const picture = grabImage(window.contentItem)
            const field = widgets.field.mapToItem(window.contentItem, widgets.field.width / 2, 4)
            compare(colour(picture.pixel(field.x, field.y)), data.base)
            const button = widgets.button.mapToItem(window.contentItem, 4, widgets.button.height / 2)
            verify(Math.abs(picture.red(button.x, button.y) - Math.round(Qt.lighter(data.button, 1.0).r * 255)) < 24,
                   "button face near " + data.button)
        }
    }
}
