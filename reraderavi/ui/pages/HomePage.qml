import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// The home page: the user's servers, the key status and the last synchronisation report.
Item {
    objectName: "HomePage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        NavigationRail {
            objectName: "navigation_rail"
            title: "Accueil"
            show_back: false
            onServers_clicked: AppWindow.open_servers_page()
            onTheme_clicked: AppWindow.open_theme_page()
            onSettings_clicked: AppWindow.open_settings()
            onInformation_clicked: AppWindow.open_information_page()
            onLock_clicked: AppWindow.lock_application()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
