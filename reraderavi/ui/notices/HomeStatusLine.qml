import QtQuick
import Velnari.Reraderavi

// The error of the home page's last synchronisation.
Text {
    objectName: "home_status_text"
    text: AppWindow.home_status
    visible: AppWindow.home_status !== ""
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: Theme.danger
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
