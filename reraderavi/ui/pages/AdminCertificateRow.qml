import QtQuick
import QtQuick.Layouts
import Velnari.Reraderavi

// One administrator's certificate of the directory, with its export.
CardFrame {
    id: row
    required property string file_name
    required property string fingerprint_text
    required property string firstname
    required property string kind_label
    required property string lastname
    required property string organisation
    required property string status_label
    required property bool status_ok

    objectName: "admin_row_" + file_name

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        Icon {
            objectName: "admin_icon"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            source: "shield-check"
            color: row.status_ok ? Theme.success : Theme.warning
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 2

            Text {
                objectName: "admin_name"
                Layout.fillWidth: true
                text: row.firstname + " " + row.lastname
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.weight: Font.DemiBold
                color: Theme.text
            }
            HintText {
                objectName: "admin_kind"
                Layout.fillWidth: true
                text: row.kind_label + (row.organisation !== "" ? " (" + row.organisation + ")" : "")
            }
            Text {
                objectName: "admin_status"
                Layout.fillWidth: true
                text: row.status_label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: row.status_ok ? Theme.success : Theme.warning
            }
            HintText {
                objectName: "admin_fingerprint"
                Layout.fillWidth: true
                font.pixelSize: 10
                text: row.fingerprint_text
            }
        }
        IconButton {
            objectName: "admin_export_button"
            Layout.alignment: Qt.AlignTop
            icon: "download"
            label: "Exporter"
            onClicked: AppWindow.export_directory_document(row.file_name)
        }
    }
}
