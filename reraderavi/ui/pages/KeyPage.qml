import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "KeyPage"
    Text { text: "KeyPage"; color: Theme.text }
}
