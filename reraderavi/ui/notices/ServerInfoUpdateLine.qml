import QtQuick
import Velnari.Reraderavi

// The outcome of applying new server information, success or error alike.
HintText {
    objectName: "server_info_update_text"
    text: AppWindow.server_info_update_status
}
