import QtQuick
import Velnari.Reraderavi

// What the servers page shows while no server is configured.
HintText {
    objectName: "servers_empty_state"
    text: "Aucun serveur configuré. Ajoutez-en un ci-dessous."
}
