import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The information page's first tab: logo, name, version, description, credits
// and the toolkit's own panel, centred on one axis.
ScrollView {
    id: scroll
    objectName: "about_scroll"
    Accessible.role: Accessible.PageTab
    Accessible.name: "À propos"
    // Sized by the tab widget, never by the content it scrolls.
    implicitWidth: 50
    implicitHeight: 50
    contentWidth: Math.max(availableWidth, 240)
    contentHeight: Math.max(availableHeight, column.implicitHeight + 40)

    Item {
        width: scroll.contentWidth
        height: scroll.contentHeight

        ColumnLayout {
            id: column
            objectName: "about_column"
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            Item {
                objectName: "about_logo_row"
                Layout.fillWidth: true
                Layout.minimumWidth: 96
                Layout.preferredHeight: 96
                Layout.minimumHeight: 96
                Layout.maximumHeight: 96

                Image {
                    objectName: "about_logo"
                    x: Math.max(parent.width - 96, 0) / 2
                    width: 96
                    height: 96
                    source: "image://icon/logo"
                    sourceSize.width: 96
                    sourceSize.height: 96
                    fillMode: Image.PreserveAspectFit
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "velnari-messagerie"
                }
            }

            PageTitle {
                objectName: "about_name"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "velnari-messagerie"
            }

            HintText {
                objectName: "about_version"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "version " + AppWindow.app_version
            }

            BodyText {
                objectName: "about_description"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Reraderavi chiffrée de bout en bout : vos messages sont chiffrés et signés sur votre appareil ; le serveur les transporte sans jamais pouvoir les lire."
            }

            HintText {
                objectName: "about_credits"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Icônes : Lucide (licence ISC). Interface réalisée avec Qt, sous licence LGPL-3.0 :"
            }

            Item {
                objectName: "about_panel_row"
                Layout.fillWidth: true
                Layout.minimumWidth: 200
                Layout.preferredHeight: toolkit.implicitHeight

                ToolkitPanel {
                    id: toolkit
                    x: Math.max(parent.width - 200, 0) / 2
                    width: 200
                    height: Math.max(parent.height, implicitHeight)
                }
            }
        }
    }
}
