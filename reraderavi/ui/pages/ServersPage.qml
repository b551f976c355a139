import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "ServersPage"
    Text { text: "ServersPage"; color: Theme.text }
}
