import QtQuick
import Velnari.Reraderavi

// One page slot: its page exists exactly while current_page names it.
Loader {
    required property int page
    objectName: "page_slot_" + page
    anchors.fill: parent
    active: AppWindow.current_page === page
    asynchronous: false
}
