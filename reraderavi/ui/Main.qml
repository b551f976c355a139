import QtQuick
import QtQuick.Controls
import Velnari.Reraderavi

// The main window: its background and one slot per page; the slot of
// AppWindow.current_page holds a fresh instance of its page, the others none.
// One handler switches every slot: with a binding per slot, tearing down the
// start screen (made while the window itself was built) during the change
// notification could keep a later slot from hearing of the change.
ApplicationWindow {
    id: window
    objectName: "app_window"
    width: 520
    height: 700
    // The navigation bar does not scroll: down to this width its title keeps room for a name, and the
    // items that do not give way to it keep theirs.
    minimumWidth: 360
    minimumHeight: 400
    visible: false
    title: AppWindow.window_title
    color: Theme.background
    palette: Theme.dark ? darkPalette.palette : lightPalette.palette

    StandardPalette { id: lightPalette; is_dark: false }
    StandardPalette { id: darkPalette; is_dark: true }

    function show_current_page() {
        const slots = [brand_slot, first_run_slot, unlock_slot, home_slot, servers_slot, server_detail_slot,
                       key_slot, directory_slot, conversations_slot, thread_slot, settings_slot, theme_slot,
                       information_slot]
        for (const slot of slots) {
            if (slot.page !== AppWindow.current_page)
                slot.active = false
        }
        for (const slot of slots) {
            if (slot.page === AppWindow.current_page)
                slot.active = true
        }
    }

    Connections {
        target: AppWindow
        function onCurrent_pageChanged() { window.show_current_page() }
    }

    Component.onCompleted: show_current_page()

    PageSlot { id: brand_slot; page: AppWindow.BrandBlock; sourceComponent: Component { BrandBlock {} } }
    PageSlot { id: first_run_slot; page: AppWindow.FirstRunPage; sourceComponent: Component { FirstRunPage {} } }
    PageSlot { id: unlock_slot; page: AppWindow.UnlockPage; sourceComponent: Component { UnlockPage {} } }
    PageSlot { id: home_slot; page: AppWindow.HomePage; sourceComponent: Component { HomePage {} } }
    PageSlot { id: servers_slot; page: AppWindow.ServersPage; sourceComponent: Component { ServersPage {} } }
    PageSlot { id: server_detail_slot; page: AppWindow.ServerDetailPage; sourceComponent: Component { ServerDetailPage {} } }
    PageSlot { id: key_slot; page: AppWindow.KeyPage; sourceComponent: Component { KeyPage {} } }
    PageSlot { id: directory_slot; page: AppWindow.DirectoryPage; sourceComponent: Component { DirectoryPage {} } }
    PageSlot { id: conversations_slot; page: AppWindow.ConversationsPage; sourceComponent: Component { ConversationsPage {} } }
    PageSlot { id: thread_slot; page: AppWindow.ThreadPage; sourceComponent: Component { ThreadPage {} } }
    PageSlot { id: settings_slot; page: AppWindow.SettingsPage; sourceComponent: Component { SettingsPage {} } }
    PageSlot { id: theme_slot; page: AppWindow.ThemePage; sourceComponent: Component { ThemePage {} } }
    PageSlot { id: information_slot; page: AppWindow.InformationPage; sourceComponent: Component { InformationPage {} } }
}
