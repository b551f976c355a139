import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The encryption key page: the creation and import form while no key exists
// or while the key is being replaced, otherwise the locked or unlocked key
// with the entry that replaces it. Each panel exists only while shown.
Item {
    id: page
    objectName: "KeyPage"

    readonly property bool form_shown: !AppWindow.key_exists || AppWindow.key_creation_form_shown
    readonly property bool key_panels_shown: AppWindow.key_exists && !AppWindow.key_creation_form_shown

    component Panel: Loader {
        Layout.fillWidth: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        visible: active
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Clé de chiffrement"
        }

        Flickable {
            id: scroll
            objectName: "key_page_scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: content.width
            contentHeight: content.height
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}

            Item {
                id: content
                // The panels keep their least width; a narrower window scrolls sideways.
                width: Math.max(scroll.width, panels.Layout.minimumWidth + 40)
                height: Math.max(scroll.height, panels.implicitHeight + 40)

                ColumnLayout {
                    id: panels
                    x: 20
                    y: 20
                    width: content.width - 40
                    spacing: 12

                    Panel {
                        objectName: "key_creation_form_slot"
                        active: page.form_shown
                        sourceComponent: Component { KeyCreationForm {} }
                    }
                    Panel {
                        objectName: "locked_key_panel_slot"
                        active: page.key_panels_shown && !AppWindow.key_page_unlocked
                        sourceComponent: Component { LockedKeyPanel {} }
                    }
                    Panel {
                        objectName: "replace_key_entry_slot"
                        active: page.key_panels_shown
                        sourceComponent: Component { ReplaceKeyEntry {} }
                    }
                    Panel {
                        objectName: "unlocked_key_panel_slot"
                        active: page.key_panels_shown && AppWindow.key_page_unlocked
                        sourceComponent: Component { UnlockedKeyPanel {} }
                    }
                }
            }
        }
    }
}
