import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The frame of the two application-password pages: a scroll view over the
// whole window, no band and no background of its own; inside, a form column
// with 32 px of padding and 14 px between its children, centred vertically,
// never smaller than what its children need (the surplus scrolls). The logo
// comes first; the page's own children follow it.
ScrollView {
    id: frame
    default property alias content: form.data
    // W, the form column's width.
    readonly property alias form_width: column_box.width
    // The widest minimum among the page's children.
    property real minimum_inner_width: 160

    Flickable {
        id: flickable
        objectName: "form_flickable"
        contentWidth: column_box.width
        contentHeight: column_box.height
        boundsBehavior: Flickable.StopAtBounds

        Item {
            id: column_box
            objectName: "form_column"
            width: Math.max(flickable.width, frame.minimum_inner_width + 64)
            height: Math.max(flickable.height, form.implicitHeight + 64)

            ColumnLayout {
                id: form
                objectName: "form_layout"
                x: 32
                y: Math.max(32, (column_box.height - height) / 2)
                width: column_box.width - 64
                height: implicitHeight
                spacing: 14

                Item {
                    objectName: "logo_row"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 88
                    Layout.preferredHeight: 88
                    Layout.minimumHeight: 88
                    Layout.maximumHeight: 88

                    Image {
                        objectName: "app_logo"
                        x: Math.max(parent.width - 88, 0) / 2
                        width: 88
                        height: 88
                        source: "image://icon/logo"
                        sourceSize.width: 88
                        sourceSize.height: 88
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "velnari-messagerie"
                    }
                }
            }
        }
    }
}
