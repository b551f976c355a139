import QtQuick

// The rail's "Synchroniser" button; busy while a synchronisation runs.
NavItem {
    icon: "refresh-cw"
    label: "Synchroniser"
}
