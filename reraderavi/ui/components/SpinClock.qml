import QtQuick

// The angle of a spinning icon: one clockwise turn per second of the animation
// clock while running, 0 otherwise. Running it keeps the window producing frames.
FrameAnimation {
    readonly property real angle: running ? elapsedTime * 360 : 0
}
