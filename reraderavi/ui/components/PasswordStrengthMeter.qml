import QtQuick
import Velnari.Reraderavi

// The live strength gauge under a new-password field: five segments, the
// caption "Solidité : <label> (<score>/4)" and the estimator's warning and
// suggestion when it gave them. It only shows what its host form binds to it
// and is absent while the rated field is empty (score -1).
Item {
    id: meter
    property int score: -1
    property string strength_text
    property string warning
    property string suggestion

    readonly property bool strong: score >= 3

    visible: score >= 0
    implicitWidth: Math.max(16, caption.implicitWidth)
    implicitHeight: column.implicitHeight

    Column {
        id: column
        objectName: "strength_column"
        width: meter.width
        spacing: 3

        Row {
            objectName: "strength_segments"
            width: column.width
            height: 5
            spacing: 4

            Repeater {
                model: 5
                delegate: Rectangle {
                    required property int index
                    objectName: "strength_segment_" + index
                    width: Math.max(0, (column.width - 16) / 5)
                    height: 5
                    radius: 2
                    color: meter.score >= index ? (meter.strong ? Theme.success : Theme.warning) : Theme.border
                }
            }
        }

        Text {
            id: caption
            objectName: "strength_caption"
            width: column.width
            text: "Solidité : " + meter.strength_text + " (" + meter.score + "/4)"
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font.pixelSize: 12
            color: meter.score > 2 ? Theme.success : Theme.warning
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        HintText {
            objectName: "strength_warning"
            width: column.width
            visible: meter.warning !== ""
            text: meter.warning
            color: Theme.warning
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        HintText {
            objectName: "strength_suggestion"
            width: column.width
            visible: meter.suggestion !== ""
            text: meter.suggestion
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
