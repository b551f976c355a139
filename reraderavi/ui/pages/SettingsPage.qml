import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "SettingsPage"
    Text { text: "SettingsPage"; color: Theme.text }
}
