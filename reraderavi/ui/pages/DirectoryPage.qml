import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "DirectoryPage"
    Text { text: "DirectoryPage"; color: Theme.text }
}
