import QtQuick
import QtTest
import Velnari.Reraderavi

// The information page: its three tabs in order, the first shown at creation,
// each tab's scroll position kept while the page lives and reset with a new
// page, the about tab's version line and centred column, the long texts as
// plain text with their padding.
Item {
    id: root
    width: 520
    height: 700

    Component { id: information_page; InformationPage { anchors.fill: parent } }

    LaidOutTestCase {
        name: "InformationPage"
        when: windowShown

        function long_text(lines) {
            let text = ""
            for (let i = 0; i < lines; ++i)
                text += "Ligne " + i + " <b>non interprétée</b> ================================================\n"
            return text
        }

        function make() {
            const page = createTemporaryObject(information_page, root)
            waitForItemPolished(findChild(page, "information_tab_pages"))
            // The tab bar places its buttons in its list's own polish.
            waitForItemPolished(findChild(page, "information_tabs").contentItem)
            return page
        }

        function init() {
            AppWindow.app_version = "0.1.0"
            AppWindow.third_party_licences_text = long_text(400)
            AppWindow.end_user_agreement_text = long_text(300)
        }
        function cleanup() { AppWindow.choose_theme(0) }

        function test_tabs_start_on_about() {
            const page = make()
            const tabs = findChild(page, "information_tabs")
            compare(tabs.count, 3)
            compare(tabs.itemAt(0).text, "À propos")
            compare(tabs.itemAt(1).text, "Licences")
            compare(tabs.itemAt(2).text, "Contrat de licence")
            compare(tabs.currentIndex, 0)
            verify(findChild(page, "about_scroll").visible)
            verify(!findChild(page, "licences_scroll").visible)
            verify(!findChild(page, "agreement_scroll").visible)
            const origin = tabs.mapToItem(page, 0, 0)
            compare([origin.x, origin.y, tabs.width], [0, 52, 520])
        }

        function test_tab_click_shows_its_page_data() {
            return [
                {tag: "Licences", tab: "tab_licences", shown: "licences_scroll"},
                {tag: "Contrat de licence", tab: "tab_agreement", shown: "agreement_scroll"},
                {tag: "À propos", tab: "tab_about", shown: "about_scroll"},
            ]
        }

        function test_tab_click_shows_its_page(data) {
            const page = make()
            callback_log.clear()
            mouseClick(findChild(page, data.tab))
            for (const name of ["about_scroll", "licences_scroll", "agreement_scroll"])
                compare(findChild(page, name).visible, name === data.shown, name)
            // A tab invokes no callback.
            compare(callback_log.calls, [])
        }

        function test_scroll_kept_between_tabs_and_reset_with_the_page() {
            let page = make()
            const tabs = findChild(page, "information_tabs")
            tabs.currentIndex = 1
            const licences = findChild(page, "licences_scroll")
            waitForItemPolished(licences)
            verify(licences.contentHeight > licences.height)
            licences.contentItem.contentY = 900
            tabs.currentIndex = 2
            findChild(page, "agreement_scroll").contentItem.contentY = 300
            tabs.currentIndex = 1
            compare(licences.contentItem.contentY, 900)
            tabs.currentIndex = 2
            compare(findChild(page, "agreement_scroll").contentItem.contentY, 300)

            page.destroy()
            wait(0)
            page = make()
            compare(findChild(page, "information_tabs").currentIndex, 0)
            for (const name of ["about_scroll", "licences_scroll", "agreement_scroll"]) {
                compare(findChild(page, name).contentItem.contentY, 0, name)
                compare(findChild(page, name).contentItem.contentX, 0, name)
            }
        }

        function test_version_line_data() {
            return [
                {tag: "0.1.0", version: "0.1.0", text: "version 0.1.0"},
                {tag: "empty", version: "", text: "version "},
            ]
        }

        function test_version_line(data) {
            AppWindow.app_version = data.version
            const page = make()
            const line = findChild(page, "about_version")
            compare(line.text, data.text)
            compare(line.horizontalAlignment, Text.AlignHCenter)
            compare(line.textFormat, Text.PlainText)
        }

        function test_about_column_is_centred() {
            const page = make()
            const scroll = findChild(page, "about_scroll")
            const content = findChild(page, "about_column").parent
            const logo = findChild(page, "about_logo")
            const panel = findChild(page, "toolkit_panel")
            const name = findChild(page, "about_name")
            compare(name.text, "velnari-messagerie")
            compare(findChild(page, "about_credits").text,
                    "Icônes : Lucide (licence ISC). Interface réalisée avec Qt, sous licence LGPL-3.0 :")
            compare([logo.width, logo.height], [96, 96])
            compare(logo.mapToItem(content, 0, 0).y, 20)
            const axis = content.width / 2
            compare(logo.mapToItem(content, 0, 0).x + 48, axis)
            compare(panel.width, 200)
            compare(panel.mapToItem(content, 0, 0).x + 100, axis)
            compare(name.mapToItem(content, 0, 0).x, 20)
            compare(name.width, content.width - 40)
            verify(findChild(panel, "toolkit_version").text.indexOf("Qt version 6.") >= 0)
        }

        function test_long_texts_are_plain_and_padded() {
            const page = make()
            findChild(page, "information_tabs").currentIndex = 1
            const licences = findChild(page, "licences_scroll")
            const text = findChild(licences, "long_text")
            compare(text.text, AppWindow.third_party_licences_text)
            compare(text.textFormat, Text.PlainText)
            compare(text.font.pixelSize, 11)
            compare([text.x, text.y, text.width], [16, 16, licences.width - 32])
            compare(licences.contentHeight, text.height + 32)
            const agreement = findChild(findChild(page, "agreement_scroll"), "long_text")
            compare(agreement.font.pixelSize, 12)
            AppWindow.choose_theme(1)
            compare(String(agreement.color).toUpperCase(), "#F3F4F6")
        }

        function test_empty_text_shows_an_empty_view() {
            AppWindow.end_user_agreement_text = ""
            const page = make()
            findChild(page, "information_tabs").currentIndex = 2
            const agreement = findChild(page, "agreement_scroll")
            compare(agreement.contentHeight, agreement.height)
        }
    }
}
