import QtQuick
import QtTest
import Velnari.Reraderavi

// BrandBlock: the centred column of logo and texts, the version line, the
// click and the repeating 1.4 s timer that both ask for the start page.
Item {
    id: root
    width: 520
    height: 700

    Component {
        id: brand_block
        BrandBlock { anchors.fill: parent }
    }

    LaidOutTestCase {
        name: "BrandBlock"
        when: windowShown

        function colour(value) { return String(value) }
        function part(brand, name) { return findChild(brand, name) }

        function init() {
            AppWindow.app_version = ""
            callback_log.clear()
        }

        function cleanup() {
            root.width = 520
            AppWindow.choose_theme(0)
        }

        function test_version_line_data() {
            return [
                {tag: "with a version", version: "0.1.0", text: "version 0.1.0"},
                {tag: "without a version", version: "", text: ""},
            ]
        }

        function test_version_line(data) {
            AppWindow.app_version = data.version
            const brand = createTemporaryObject(brand_block, root)
            compare(part(brand, "brand_version").text, data.text)
            compare(part(brand, "brand_name").text, "velnari-messagerie")
            compare(part(brand, "brand_description").text, "Reraderavi chiffrée de bout en bout")
        }

        function test_column_data() {
            return [
                {tag: "520 px wide", width: 520, logo_x: 188},
                {tag: "100 px wide", width: 100, logo_x: 0},
                {tag: "144 px wide", width: 144, logo_x: 0},
            ]
        }

        function test_column(data) {
            root.width = data.width
            AppWindow.app_version = "0.1.0"
            const brand = createTemporaryObject(brand_block, root)
            const column = part(brand, "brand_column")
            waitForItemPolished(column)
            compare(column.width, data.width)
            compare(column.y, (700 - column.height) / 2)
            const logo = part(brand, "brand_logo")
            compare([logo.x, logo.y, logo.width, logo.height], [data.logo_x, 0, 144, 144])
            compare(logo.parent.height, 144)

            const rows = [logo.parent, part(brand, "brand_name"), part(brand, "brand_description"), part(brand, "brand_version")]
            for (let i = 1; i < rows.length; ++i) {
                compare(rows[i].y, rows[i - 1].y + rows[i - 1].height + 18, rows[i].objectName)
                compare(rows[i].width, data.width)
                compare(rows[i].horizontalAlignment, Text.AlignHCenter)
            }
            compare(column.height, rows[3].y + rows[3].height)
        }

        function test_texts_and_background_data() {
            return [
                {tag: "clair", theme: 0, background: "#334155"},
                {tag: "sombre", theme: 1, background: "#0b1220"},
                {tag: "bleu", theme: 2, background: "#1e40af"},
                {tag: "vert", theme: 3, background: "#166534"},
            ]
        }

        function test_texts_and_background(data) {
            const brand = createTemporaryObject(brand_block, root)
            AppWindow.choose_theme(data.theme)
            compare(colour(brand.color), data.background)
            const name = part(brand, "brand_name")
            compare([colour(name.color), name.font.pixelSize, name.font.weight], ["#ffffff", 28, Font.Bold])
            const description = part(brand, "brand_description")
            compare([colour(description.color), description.font.pixelSize], ["#ccffffff", 15])
            const version = part(brand, "brand_version")
            compare([colour(version.color), version.font.pixelSize], ["#99ffffff", 12])
        }

        function test_click_asks_for_the_start_page() {
            const brand = createTemporaryObject(brand_block, root)
            mouseClick(brand, 10, 10)
            compare(callback_log.calls, ["choose_start_page"])
        }

        function test_timer_asks_again_and_again() {
            createTemporaryObject(brand_block, root)
            compare(callback_log.calls, [])
            tryVerify(() => callback_log.calls.length >= 2, 5000)
            verify(callback_log.calls.every(call => call === "choose_start_page"))
        }
    }
}
