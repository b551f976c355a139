import QtQuick
import Velnari.Reraderavi

// The status and error text of the server operations.
Text {
    objectName: "servers_status_text"
    text: AppWindow.servers_status
    visible: AppWindow.servers_status !== ""
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: Theme.danger
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
