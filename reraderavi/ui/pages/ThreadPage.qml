import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "ThreadPage"
    Text { text: "ThreadPage"; color: Theme.text }
}
