import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The bar across the top of the pages: optional back button, logo, title,
// optional synchronise button and the five navigation items. It holds no
// logic: each click emits one of its signals, which the page connects.
Rectangle {
    id: rail
    property string title
    property bool show_back: true
    property bool show_sync: false
    property bool sync_busy: false

    signal back_clicked()
    signal sync_clicked()
    signal servers_clicked()
    signal theme_clicked()
    signal settings_clicked()
    signal information_clicked()
    signal lock_clicked()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 52
    Layout.fillWidth: true
    Layout.minimumHeight: 52
    Layout.maximumHeight: 52
    color: Theme.rail_background

    component RailItem: NavItem {
        Layout.preferredWidth: 40
        Layout.preferredHeight: 36
        Layout.alignment: Qt.AlignVCenter
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 4

        Loader {
            active: rail.show_back
            visible: active
            Layout.preferredWidth: 40
            Layout.preferredHeight: 36
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: Component {
                BackButton {
                    objectName: "nav_back"
                    onClicked: rail.back_clicked()
                }
            }
        }

        Image {
            objectName: "nav_logo"
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Layout.alignment: Qt.AlignVCenter
            source: "image://icon/logo"
            sourceSize.width: 28
            sourceSize.height: 28
            fillMode: Image.PreserveAspectFit
            smooth: true
        }

        Text {
            objectName: "nav_title"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: rail.title
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.Bold
            color: "#FFFFFF"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        Loader {
            active: rail.show_sync
            visible: active
            Layout.preferredWidth: 40
            Layout.preferredHeight: 36
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: Component {
                SyncButton {
                    objectName: "nav_sync"
                    busy: rail.sync_busy
                    onClicked: rail.sync_clicked()
                }
            }
        }

        RailItem {
            objectName: "nav_servers"
            icon: "server"
            label: "Serveurs"
            onClicked: rail.servers_clicked()
        }
        RailItem {
            objectName: "nav_theme"
            icon: "palette"
            label: "Thème"
            onClicked: rail.theme_clicked()
        }
        RailItem {
            objectName: "nav_settings"
            icon: "settings"
            label: "Réglages"
            onClicked: rail.settings_clicked()
        }
        RailItem {
            objectName: "nav_information"
            icon: "info"
            label: "Informations"
            onClicked: rail.information_clicked()
        }
        RailItem {
            objectName: "nav_lock"
            icon: "lock"
            label: "Verrouiller"
            onClicked: rail.lock_clicked()
        }
    }
}
