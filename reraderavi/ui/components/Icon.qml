import QtQuick
import Velnari.Reraderavi

// One of the interface's line icons (ui/icons/<source>.svg) drawn as a mask in
// one colour, scaled to fit its box with its proportions kept.
Item {
    id: icon
    // The icon's file name without ".svg", for example "server".
    property string source
    property color color: Theme.text

    implicitWidth: 20
    implicitHeight: 20

    Image {
        objectName: "icon_image"
        anchors.fill: parent
        // The colour travels without its '#', which would end the URL.
        source: icon.source === "" ? "" : "image://icon/" + icon.source + "/" + icon.color.toString().substring(1)
        // Rendered for the box; the image multiplies this by the window's device pixel ratio.
        sourceSize.width: Math.max(1, Math.ceil(icon.width))
        sourceSize.height: Math.max(1, Math.ceil(icon.height))
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
