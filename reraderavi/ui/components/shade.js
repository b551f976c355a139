.pragma library

// Darker and lighter shades of a colour: its HSV value divided or multiplied
// by 1 + factor, hue, saturation and alpha kept, each component then rounded
// to 0..255 (a value pushed past full brightness stays at 255).

function scaled_value(colour, factor) {
    const r = colour.r, g = colour.g, b = colour.b
    const max = Math.max(r, g, b), min = Math.min(r, g, b)
    const chroma = max - min
    const saturation = max === 0 ? 0 : chroma / max
    let hue = 0 // sixths of a turn, 0 <= hue < 6
    if (chroma > 0) {
        if (max === r)
            hue = ((g - b) / chroma + 6) % 6
        else if (max === g)
            hue = (b - r) / chroma + 2
        else
            hue = (r - g) / chroma + 4
    }
    const value = max * factor
    const c = value * saturation
    const x = c * (1 - Math.abs(hue % 2 - 1))
    const m = value - c
    const sectors = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]]
    const rgb = sectors[Math.floor(hue) % 6]
    const byte = t => Math.min(255, Math.max(0, Math.round((t + m) * 255))) / 255
    return Qt.rgba(byte(rgb[0]), byte(rgb[1]), byte(rgb[2]), colour.a)
}

function darker(colour, factor) {
    return scaled_value(colour, 1 / (1 + factor))
}

function brighter(colour, factor) {
    return scaled_value(colour, 1 + factor)
}
