import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "HomePage"
    Text { text: "HomePage"; color: Theme.text }
}
