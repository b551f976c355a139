import QtQuick
import QtTest

// A TestCase whose mouse actions first wait, as a frame would, for the
// window's layouts: a delegate or panel that a property or model change has
// just made has no size until the next polish, and a click at its centre
// would land on whatever lies under it. The positions default to the item's
// centre once it is laid out.
TestCase {
    function laid_out(item) {
        verify(item, "no item to act on")
        verify(layout_pass.wait(item), "the window was never laid out")
    }

    function mouseClick(item, x, y, button, modifiers, delay) {
        laid_out(item)
        if (x === undefined)
            x = item.width / 2
        if (y === undefined)
            y = item.height / 2
        mousePress(item, x, y, button, modifiers, delay)
        mouseRelease(item, x, y, button, modifiers, delay)
    }
}
