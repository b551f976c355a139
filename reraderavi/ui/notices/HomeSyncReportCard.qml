import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The last synchronisation report of the home page, one line per server, in a card.
Rectangle {
    objectName: "home_sync_report_card"
    implicitHeight: report.implicitHeight + 28
    implicitWidth: report.implicitWidth + 28
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    radius: 12

    BodyText {
        id: report
        objectName: "home_sync_report_text"
        x: 14
        y: 14
        width: parent.width - 28
        font.pixelSize: 13
        text: AppWindow.home_sync_report
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
