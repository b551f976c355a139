import QtQuick

// One page slot: the window makes it active exactly while current_page names
// its page, so that its page exists only then.
Loader {
    required property int page
    objectName: "page_slot_" + page
    anchors.fill: parent
    active: false
    asynchronous: false
}
