import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// The about text, the licence list and the end-user agreement, one tab each.
// A hidden tab keeps its scroll position until the page is left.
Item {
    objectName: "InformationPage"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageRail {
            objectName: "navigation_rail"
            title: "Informations"
        }

        ColumnLayout {
            objectName: "information_tab_widget"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: Math.max(tabs.implicitWidth, 240)
            spacing: 0

            TabBar {
                id: tabs
                objectName: "information_tabs"
                Layout.fillWidth: true
                currentIndex: 0

                TabButton { objectName: "tab_about"; text: "À propos" }
                TabButton { objectName: "tab_licences"; text: "Licences" }
                TabButton { objectName: "tab_agreement"; text: "Contrat de licence" }
            }

            StackLayout {
                objectName: "information_tab_pages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                currentIndex: tabs.currentIndex

                AboutTab {}

                // The long texts are laid out the first time their tab is
                // shown, not with the page; shown once, a tab stays, hidden.
                Loader {
                    id: licences_slot
                    objectName: "licences_slot"
                    active: false
                    Binding on active {
                        when: licences_slot.StackLayout.isCurrentItem
                        value: true
                        restoreMode: Binding.RestoreNone
                    }
                    sourceComponent: Component {
                        LongTextTab {
                            objectName: "licences_scroll"
                            title: "Licences"
                            text: AppWindow.third_party_licences_text
                            pixel_size: 11
                        }
                    }
                }

                Loader {
                    id: agreement_slot
                    objectName: "agreement_slot"
                    active: false
                    Binding on active {
                        when: agreement_slot.StackLayout.isCurrentItem
                        value: true
                        restoreMode: Binding.RestoreNone
                    }
                    sourceComponent: Component {
                        LongTextTab {
                            objectName: "agreement_scroll"
                            title: "Contrat de licence"
                            text: AppWindow.end_user_agreement_text
                            pixel_size: 12
                        }
                    }
                }
            }
        }
    }
}
