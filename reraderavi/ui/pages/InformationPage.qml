import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "InformationPage"
    Text { text: "InformationPage"; color: Theme.text }
}
