import QtQuick

// The page on which a returning user unlocks the application.
Item {
    objectName: "UnlockPage"
}
