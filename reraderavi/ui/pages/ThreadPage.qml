import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// One conversation with its composer.
Item {
    objectName: "ThreadPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: AppWindow.current_thread_title
            show_sync: true
            sync_busy: AppWindow.thread_sync_busy
            onSync_clicked: AppWindow.sync_thread()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
