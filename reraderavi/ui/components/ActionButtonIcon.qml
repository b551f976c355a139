import QtQuick
import Velnari.Reraderavi

// The leading icon of an ActionButton: 20 x 20 px, turning about its centre while busy.
Item {
    id: wrapper
    property string source
    property color color
    property bool busy: false

    width: 20
    height: 20
    rotation: spin.angle

    SpinClock {
        id: spin
        objectName: "spin_clock"
        running: wrapper.busy
    }

    Icon {
        anchors.fill: parent
        source: wrapper.source
        color: wrapper.color
    }
}
