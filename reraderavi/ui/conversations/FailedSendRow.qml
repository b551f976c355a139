import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

// One message whose last delivery failed: the attempt's error and a retry.
RowLayout {
    id: row
    required property string error_text
    required property string local_id

    spacing: 8

    Text {
        objectName: "failed_send_error"
        Layout.fillWidth: true
        Layout.fillHeight: true
        text: row.error_text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.danger
        wrapMode: Text.Wrap
    }

    Button {
        objectName: "retry_send_button"
        Layout.fillHeight: true
        text: "Réessayer"
        onClicked: AppWindow.retry_send(row.local_id)
    }
}
