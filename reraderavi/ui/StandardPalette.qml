import QtQuick

// The standard controls' colours: Fusion's light scheme, or a dark one for "Sombre".
QtObject {
    required property bool is_dark
    readonly property Palette palette: Palette {
        window: is_dark ? "#2C2C2C" : "#EFEFEF"
        windowText: is_dark ? "#FFFFFF" : "#000000"
        base: is_dark ? "#1E1E1E" : "#FFFFFF"
        alternateBase: is_dark ? "#2C2C2C" : "#F7F7F7"
        text: is_dark ? "#FFFFFF" : "#000000"
        placeholderText: is_dark ? "#9CA3AF" : "#80000000"
        button: is_dark ? "#353535" : "#EFEFEF"
        buttonText: is_dark ? "#FFFFFF" : "#000000"
        brightText: "#FFFFFF"
        light: is_dark ? "#484848" : "#FFFFFF"
        midlight: is_dark ? "#3A3A3A" : "#CACACA"
        mid: is_dark ? "#242424" : "#B8B8B8"
        dark: is_dark ? "#181818" : "#9F9F9F"
        shadow: "#000000"
        highlight: is_dark ? "#3B82F6" : "#308CC6"
        highlightedText: "#FFFFFF"
        link: is_dark ? "#60A5FA" : "#0000FF"
        toolTipBase: is_dark ? "#2C2C2C" : "#F0F0F0"
        toolTipText: is_dark ? "#FFFFFF" : "#000000"
        disabled.text: is_dark ? "#808080" : "#BEBEBE"
        disabled.buttonText: is_dark ? "#808080" : "#BEBEBE"
        disabled.windowText: is_dark ? "#808080" : "#BEBEBE"
    }
}
