import QtQuick
import QtQuick.Controls
import Velnari.Reraderavi

// The main window: its background and one slot per page; the slot of
// AppWindow.current_page holds a fresh instance of its page, the others none.
ApplicationWindow {
    id: window
    objectName: "app_window"
    width: 520
    height: 700
    visible: false
    title: AppWindow.window_title
    color: Theme.background
    palette: Theme.dark ? darkPalette.palette : lightPalette.palette

    StandardPalette { id: lightPalette; is_dark: false }
    StandardPalette { id: darkPalette; is_dark: true }

    PageSlot { page: AppWindow.BrandBlock; sourceComponent: Component { BrandBlock {} } }
    PageSlot { page: AppWindow.FirstRunPage; sourceComponent: Component { FirstRunPage {} } }
    PageSlot { page: AppWindow.UnlockPage; sourceComponent: Component { UnlockPage {} } }
    PageSlot { page: AppWindow.HomePage; sourceComponent: Component { HomePage {} } }
    PageSlot { page: AppWindow.ServersPage; sourceComponent: Component { ServersPage {} } }
    PageSlot { page: AppWindow.ServerDetailPage; sourceComponent: Component { ServerDetailPage {} } }
    PageSlot { page: AppWindow.KeyPage; sourceComponent: Component { KeyPage {} } }
    PageSlot { page: AppWindow.DirectoryPage; sourceComponent: Component { DirectoryPage {} } }
    PageSlot { page: AppWindow.ConversationsPage; sourceComponent: Component { ConversationsPage {} } }
    PageSlot { page: AppWindow.ThreadPage; sourceComponent: Component { ThreadPage {} } }
    PageSlot { page: AppWindow.SettingsPage; sourceComponent: Component { SettingsPage {} } }
    PageSlot { page: AppWindow.ThemePage; sourceComponent: Component { ThemePage {} } }
    PageSlot { page: AppWindow.InformationPage; sourceComponent: Component { InformationPage {} } }
}
