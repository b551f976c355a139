import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "ThemePage"
    Text { text: "ThemePage"; color: Theme.text }
}
