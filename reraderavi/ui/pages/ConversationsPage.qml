import QtQuick
import Velnari.Reraderavi

Item {
    objectName: "ConversationsPage"
    Text { text: "ConversationsPage"; color: Theme.text }
}
