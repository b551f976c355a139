import QtQuick
import Velnari.Reraderavi

// The start screen: logo, name, description and version on the rail colour.
// After 1.4 s, or at the first click, it asks the controller for the first page.
Rectangle {
    id: brand
    objectName: "BrandBlock"
    color: Theme.rail_background

    MouseArea {
        objectName: "brand_block"
        anchors.fill: parent
        onClicked: AppWindow.choose_start_page()
    }

    Timer {
        objectName: "brand_timer"
        interval: 1400
        running: true
        repeat: true
        onTriggered: AppWindow.choose_start_page()
    }

    Column {
        objectName: "brand_column"
        width: brand.width
        y: (brand.height - height) / 2
        spacing: 18

        Item {
            width: brand.width
            height: 144

            Image {
                objectName: "brand_logo"
                x: Math.max(0, (parent.width - 144) / 2)
                width: 144
                height: 144
                source: "image://icon/logo"
                sourceSize.width: 144
                sourceSize.height: 144
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }

        Text {
            objectName: "brand_name"
            width: brand.width
            horizontalAlignment: Text.AlignHCenter
            text: "velnari-messagerie"
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.weight: Font.Bold
            color: "#FFFFFF"
        }

        Text {
            objectName: "brand_description"
            width: brand.width
            horizontalAlignment: Text.AlignHCenter
            text: "Reraderavi chiffrée de bout en bout"
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: "#CCFFFFFF"
        }

        Text {
            objectName: "brand_version"
            width: brand.width
            horizontalAlignment: Text.AlignHCenter
            text: AppWindow.app_version === "" ? "" : "version " + AppWindow.app_version
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#99FFFFFF"
        }
    }
}
