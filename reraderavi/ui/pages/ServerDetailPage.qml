import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "ServerDetailPage"
    Text { text: "ServerDetailPage"; color: Theme.text }
}
