import QtQuick
import QtQuick.Controls
import QtTest
import Velnari.Reraderavi

// The information page: its three tabs in order, the first shown at creation
// and the others built only when first shown, each tab's scroll position kept
// while the page lives and reset with a new page, the about tab's version line
// and centred column, the long texts as plain text with their padding, laid
// out only where they are in view yet whole to the last line.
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

        // `count` paragraphs of three lines, a blank line between two.
        function paragraphs(count) {
            let text = ""
            for (let i = 0; i < count; ++i)
                text += (i > 0 ? "\n" : "") + "Paragraphe " + i + " : premier vers,\nle deuxième\net le dernier.\n"
            return text
        }

        function pieces_of(scroll) {
            const list = findChild(scroll, "long_text")
            const pieces = []
            const children = list.contentItem.children
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName === "long_text_piece" && children[i].visible)
                    pieces.push(children[i])
            return pieces
        }

        function show_tab(page, index) {
            findChild(page, "information_tabs").currentIndex = index
            const scroll = findChild(page, ["about_scroll", "licences_scroll", "agreement_scroll"][index])
            verify(scroll)
            waitForItemPolished(index === 0 ? scroll : findChild(scroll, "long_text"))
            return scroll
        }

        function at_top(scroll) {
            const flickable = scroll.contentItem
            return flickable.contentY === flickable.originY && flickable.contentX === flickable.originX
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
        function cleanup() {
            AppWindow.choose_theme(0)
            root.width = 520
        }

        function test_tabs_start_on_about() {
            const page = make()
            const tabs = findChild(page, "information_tabs")
            compare(tabs.count, 3)
            compare(tabs.itemAt(0).text, "À propos")
            compare(tabs.itemAt(1).text, "Licences")
            compare(tabs.itemAt(2).text, "Contrat de licence")
            compare(tabs.currentIndex, 0)
            verify(findChild(page, "about_scroll").visible)
            const origin = tabs.mapToItem(page, 0, 0)
            compare([origin.x, origin.y, tabs.width], [0, 52, 520])
        }

        function test_hidden_tabs_are_built_when_first_shown() {
            const page = make()
            compare(findChild(page, "licences_scroll"), null)
            compare(findChild(page, "agreement_scroll"), null)
            const licences = show_tab(page, 1)
            compare(findChild(page, "agreement_scroll"), null)
            show_tab(page, 0)
            // Shown once, hidden since: the same view, not a new one.
            compare(findChild(page, "licences_scroll"), licences)
            verify(!licences.visible)
            show_tab(page, 2)
            verify(findChild(page, "agreement_scroll").visible)
            verify(!licences.visible)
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
            for (const name of ["about_scroll", "licences_scroll", "agreement_scroll"]) {
                const scroll = findChild(page, name)
                compare(scroll !== null && scroll.visible, name === data.shown, name)
            }
            // A tab invokes no callback.
            compare(callback_log.calls, [])
        }

        function test_scroll_kept_between_tabs_and_reset_with_the_page() {
            let page = make()
            const licences = show_tab(page, 1)
            verify(licences.contentItem.contentHeight > licences.height)
            licences.contentItem.contentY = 900
            const agreement = show_tab(page, 2)
            agreement.contentItem.contentY = 300
            show_tab(page, 1)
            compare(licences.contentItem.contentY, 900)
            show_tab(page, 2)
            compare(agreement.contentItem.contentY, 300)

            page.destroy()
            wait(0)
            page = make()
            compare(findChild(page, "information_tabs").currentIndex, 0)
            verify(at_top(findChild(page, "about_scroll")))
            verify(at_top(show_tab(page, 1)), "licences")
            verify(at_top(show_tab(page, 2)), "agreement")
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

        function test_long_texts_are_plain_and_padded_data() {
            return [
                {tag: "Licences", tab: 1, pixel_size: 11, property: "third_party_licences_text"},
                {tag: "Contrat de licence", tab: 2, pixel_size: 12, property: "end_user_agreement_text"},
            ]
        }

        function test_long_texts_are_plain_and_padded(data) {
            const page = make()
            const scroll = show_tab(page, data.tab)
            const first = findChild(scroll, "long_text").itemAtIndex(0)
            verify(first.text.startsWith("Ligne 0 <b>non interprétée</b> ====="), first.text)
            compare(first.textFormat, Text.PlainText)
            compare(first.font.pixelSize, data.pixel_size)
            compare(first.width, scroll.width - 32)
            const corner = first.mapToItem(scroll, 0, 0)
            compare([corner.x, corner.y], [16, 16])
            // The scroll bar has something to scroll.
            verify(scroll.ScrollBar.vertical.size < 1)
            AppWindow.choose_theme(1)
            compare(String(first.color).toUpperCase(), "#F3F4F6")
        }

        // Only the pieces in view exist, yet the scroll bar reaches the last
        // line, with the 16 px padding under it.
        function test_long_text_is_laid_out_only_in_view_and_reaches_its_end() {
            AppWindow.third_party_licences_text = paragraphs(3000)
            const page = make()
            const scroll = show_tab(page, 1)
            const list = findChild(scroll, "long_text")
            compare(list.count, 3000)
            verify(pieces_of(scroll).length < 100, pieces_of(scroll).length)

            const bar = scroll.ScrollBar.vertical
            verify(bar.size < 1)
            // Dragged to the bottom; again while the view learns its pieces' heights.
            for (let drag = 0; drag < 20 && !list.atYEnd; ++drag) {
                bar.position = 1 - bar.size
                waitForItemPolished(list)
            }
            verify(list.atYEnd)
            const last = list.itemAtIndex(2999)
            verify(last)
            compare(last.text, "\nParagraphe 2999 : premier vers,\nle deuxième\net le dernier.\n")
            compare(last.mapToItem(list, 0, last.height).y, list.height - 16)
            verify(pieces_of(scroll).length < 100, pieces_of(scroll).length)
        }

        // Stacked, the pieces are as tall as the text laid out as one block:
        // no blank line between paragraphs is lost or added.
        function test_pieces_show_the_text_as_one_block() {
            AppWindow.end_user_agreement_text = "Titre\n\nPremier paragraphe,\nsur deux lignes.\n\n\n" +
                    "Après deux lignes vides, un paragraphe assez long pour revenir à la ligne à la largeur de la vue.\n"
            const page = make()
            const scroll = show_tab(page, 2)
            const list = findChild(scroll, "long_text")
            compare(list.count, 3)
            const block = createTemporaryQmlObject(
                    "import QtQuick; Text { textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 12 }", scroll)
            block.width = scroll.width - 32
            block.text = AppWindow.end_user_agreement_text
            // Each piece rounds its own height up.
            fuzzyCompare(list.contentHeight, block.height + 32, 3)
        }

        function test_narrowing_rewraps_the_text() {
            AppWindow.third_party_licences_text = "mot ".repeat(2000) + "\n"
            const page = make()
            const scroll = show_tab(page, 1)
            const piece = findChild(scroll, "long_text").itemAtIndex(0)
            const wide_height = piece.height
            root.width = 400
            waitForItemPolished(findChild(scroll, "long_text"))
            compare(scroll.width, 400)
            compare(piece.width, 400 - 32)
            verify(piece.height > wide_height)
        }

        function test_empty_text_shows_an_empty_view() {
            AppWindow.end_user_agreement_text = ""
            const page = make()
            const agreement = show_tab(page, 2)
            compare(findChild(agreement, "long_text").count, 0)
            compare(agreement.ScrollBar.vertical.size, 1)
        }
    }
}
