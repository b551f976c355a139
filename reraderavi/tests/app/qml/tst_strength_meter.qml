import QtQuick
import QtTest
import Velnari.Reraderavi

// The strength meter: segments filled and coloured by the score, the caption,
// the warning and suggestion lines only when set, its height, and nothing at
// all for an empty field.
Item {
    id: root
    width: 520
    height: 400

    Column {
        id: host
        width: 400
        PasswordStrengthMeter { id: meter; width: host.width }
        Rectangle { id: after_meter; width: 10; height: 10 }
    }

    LaidOutTestCase {
        name: "StrengthMeter"
        when: windowShown

        function colour(value) { return String(value) }
        function segment(i) { return findChild(meter, "strength_segment_" + i) }
        function caption() { return findChild(meter, "strength_caption") }
        function warning_line() { return findChild(meter, "strength_warning") }
        function suggestion_line() { return findChild(meter, "strength_suggestion") }

        function settle() {
            waitForItemPolished(findChild(meter, "strength_column"))
            waitForItemPolished(host)
        }

        function init() {
            AppWindow.choose_theme(0)
            meter.score = -1
            meter.strength_text = ""
            meter.warning = ""
            meter.suggestion = ""
            host.width = 400
        }

        function test_segments_and_caption_data() {
            const warning = "#b45309", success = "#15803d", border = "#d9dee7"
            return [
                {tag: "0", score: 0, label: "très faible", caption: "Solidité : très faible (0/4)", text_colour: warning,
                 segments: [warning, border, border, border, border]},
                {tag: "1", score: 1, label: "faible", caption: "Solidité : faible (1/4)", text_colour: warning,
                 segments: [warning, warning, border, border, border]},
                {tag: "2", score: 2, label: "moyen", caption: "Solidité : moyen (2/4)", text_colour: warning,
                 segments: [warning, warning, warning, border, border]},
                {tag: "3", score: 3, label: "fort", caption: "Solidité : fort (3/4)", text_colour: success,
                 segments: [success, success, success, success, border]},
                {tag: "4", score: 4, label: "très fort", caption: "Solidité : très fort (4/4)", text_colour: success,
                 segments: [success, success, success, success, success]},
                {tag: "empty label", score: 1, label: "", caption: "Solidité :  (1/4)", text_colour: warning,
                 segments: [warning, warning, border, border, border]},
            ]
        }

        function test_segments_and_caption(data) {
            meter.score = data.score
            meter.strength_text = data.label
            verify(meter.visible)
            compare(caption().text, data.caption)
            compare(colour(caption().color), data.text_colour)
            compare(caption().font.pixelSize, 12)
            for (let i = 0; i < 5; ++i)
                compare(colour(segment(i).color), data.segments[i], "segment " + i)
        }

        function test_segment_geometry() {
            meter.score = 2
            settle()
            const xs = [0, 80.8, 161.6, 242.4, 323.2]
            for (let i = 0; i < 5; ++i) {
                const s = segment(i)
                fuzzyCompare(s.x, xs[i], 0.01, "x of segment " + i)
                fuzzyCompare(s.width, 76.8, 0.01)
                compare([s.y, s.height, s.radius], [0, 5, 2])
            }
            compare(caption().y, 8)
            compare(caption().width, 400)
        }

        function test_lines_only_when_set_data() {
            return [
                {tag: "neither", warning: "", suggestion: ""},
                {tag: "warning only", warning: "This is a top-10 common password.", suggestion: ""},
                {tag: "suggestion only", warning: "", suggestion: "Add another word or two."},
                {tag: "both", warning: "This is similar to a commonly used password.", suggestion: "Avoid repeated words."},
            ]
        }

        function test_lines_only_when_set(data) {
            meter.score = 0
            meter.strength_text = "très faible"
            meter.warning = data.warning
            meter.suggestion = data.suggestion
            settle()
            compare(warning_line().visible, data.warning !== "")
            compare(suggestion_line().visible, data.suggestion !== "")
            let height = 5 + 3 + caption().height
            let y = height + 3
            if (data.warning !== "") {
                compare(warning_line().y, y)
                compare(warning_line().text, data.warning)
                compare(colour(warning_line().color), "#b45309")
                height += 3 + warning_line().height
                y = height + 3
            }
            if (data.suggestion !== "") {
                compare(suggestion_line().y, y)
                compare(suggestion_line().text, data.suggestion)
                compare(colour(suggestion_line().color), "#6b7280")
                height += 3 + suggestion_line().height
            }
            compare(meter.height, height)
            compare(after_meter.y, height)
        }

        function test_a_long_warning_wraps_and_grows_the_meter() {
            meter.score = 1
            meter.warning = "Sequences like abc or 6543 are easy to guess, and so are common names and surnames."
            settle()
            const one_width = meter.height
            host.width = 120
            settle()
            verify(meter.height > one_width)
            compare(warning_line().width, 120)
        }

        function test_absent_for_an_empty_field() {
            meter.score = 3
            meter.strength_text = "fort"
            meter.warning = "Un avertissement"
            verify(meter.visible)
            meter.score = -1
            verify(!meter.visible)
            settle()
            // The host leaves no room where the meter stood.
            compare(after_meter.y, 0)
        }

        function test_a_theme_change_recolours_it_at_once() {
            meter.score = 2
            meter.warning = "Avoid dates."
            meter.suggestion = "Add another word or two."
            AppWindow.choose_theme(1)
            compare(colour(caption().color), "#fbbf24")
            compare(colour(segment(0).color), "#fbbf24")
            compare(colour(segment(4).color), "#374151")
            compare(colour(warning_line().color), "#fbbf24")
            compare(colour(suggestion_line().color), "#9ca3af")
            meter.score = 3
            compare(colour(caption().color), "#34d399")
            compare(colour(segment(3).color), "#34d399")
        }
    }
}
