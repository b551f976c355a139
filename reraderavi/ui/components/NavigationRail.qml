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
    // The title's share before it gets cut: about a dozen letters, enough to
    // tell whose name it is; a shorter title asks for its own width only.
    readonly property real title_minimum_width: 120

    // When the title would get less than that, the other cells give way in
    // turn: 1 the logo goes, 2 the buttons narrow to 36 px and lose their
    // gaps, 3 "Thème" goes (the settings page opens that page too). The other
    // items are reachable from nowhere else, and stay.
    readonly property int given_way: {
        const wanted = Math.min(title_text.implicitWidth, title_minimum_width)
        for (let step = 0; step < 3; ++step) {
            if (title_room(step) >= wanted)
                return step
        }
        return 3
    }
    readonly property bool compact: given_way >= 2
    readonly property real button_width: compact ? 36 : 40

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

    // The title's width once `step` cells have given way.
    function title_room(step) {
        const buttons = 5 + (show_back ? 1 : 0) + (show_sync ? 1 : 0) - (step >= 3 ? 1 : 0)
        const logo = step < 1 ? 28 : 0
        const cells = buttons + (logo > 0 ? 2 : 1)
        const narrow = step >= 2
        return width - 16 - buttons * (narrow ? 36 : 40) - logo - (cells - 1) * (narrow ? 0 : 4)
    }

    component RailItem: NavItem {
        Layout.preferredWidth: rail.button_width
        Layout.preferredHeight: 36
        Layout.alignment: Qt.AlignVCenter
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: rail.compact ? 0 : 4

        Loader {
            active: rail.show_back
            visible: active
            Layout.preferredWidth: rail.button_width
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
            visible: rail.given_way < 1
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
            id: title_text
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
            Layout.preferredWidth: rail.button_width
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
            visible: rail.given_way < 3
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
