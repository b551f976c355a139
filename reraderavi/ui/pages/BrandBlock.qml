import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "BrandBlock"
    Text { text: "BrandBlock"; color: Theme.text }
}
