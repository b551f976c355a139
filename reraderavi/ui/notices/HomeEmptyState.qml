import QtQuick
import Velnari.Reraderavi

// What the home page shows while no server is configured.
HintText {
    objectName: "home_empty_state"
    text: "Aucun serveur configuré — icône « Serveurs » du bandeau."
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
