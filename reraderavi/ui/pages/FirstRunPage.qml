import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "FirstRunPage"
    Text { text: "FirstRunPage"; color: Theme.text }
}
