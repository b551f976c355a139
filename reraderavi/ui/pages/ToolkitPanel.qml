import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Velnari.Reraderavi

// The toolkit's own information panel, in the manner of Qt's "About Qt" box:
// the Qt logo, the version of the Qt the program runs on and its web address.
// A standard control: its colours are those of the standard palette, light or
// dark with the theme.
Pane {
    id: panel
    objectName: "toolkit_panel"
    padding: 12

    background: Rectangle {
        color: panel.palette.window
        border.width: 1
        border.color: panel.palette.mid
        radius: 4
    }

    ColumnLayout {
        width: panel.availableWidth
        spacing: 6

        // The Qt logo: a green plate with two cut corners and the white letters.
        Item {
            objectName: "toolkit_logo"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 64
            Layout.preferredHeight: 48
            Accessible.role: Accessible.Graphic
            Accessible.name: "Qt"

            Shape {
                anchors.fill: parent
                ShapePath {
                    fillColor: "#41CD52"
                    strokeWidth: -1
                    startX: 12; startY: 0
                    PathLine { x: 64; y: 0 }
                    PathLine { x: 64; y: 36 }
                    PathLine { x: 52; y: 48 }
                    PathLine { x: 0; y: 48 }
                    PathLine { x: 0; y: 12 }
                    PathLine { x: 12; y: 0 }
                }
            }
            Text {
                anchors.centerIn: parent
                text: "Qt"
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.pixelSize: 26
                font.weight: Font.Bold
            }
        }

        Label {
            objectName: "toolkit_title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "About Qt"
            textFormat: Text.PlainText
            font.weight: Font.Bold
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "toolkit_version"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "This program uses Qt version " + ToolkitInfo.version + "."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "toolkit_address"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "https://www.qt.io"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
}
