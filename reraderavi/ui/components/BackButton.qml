import QtQuick

// The rail's "Retour" button.
NavItem {
    icon: "arrow-left"
    label: "Retour"
}
