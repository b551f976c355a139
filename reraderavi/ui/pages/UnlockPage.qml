import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "UnlockPage"
    Text { text: "UnlockPage"; color: Theme.text }
}
