import QtQuick
import Velnari.Reraderavi

// The navigation rail as the pages connect it: the five items and the back
// button to the window's navigation callbacks. A page that synchronises
// connects sync_clicked itself.
NavigationRail {
    onBack_clicked: AppWindow.go_back()
    onServers_clicked: AppWindow.open_servers_page()
    onTheme_clicked: AppWindow.open_theme_page()
    onSettings_clicked: AppWindow.open_settings()
    onInformation_clicked: AppWindow.open_information_page()
    onLock_clicked: AppWindow.lock_application()
}
