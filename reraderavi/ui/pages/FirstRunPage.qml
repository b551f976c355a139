import QtQuick

// The welcome page on which a new user sets the application password.
Item {
    objectName: "FirstRunPage"
}
