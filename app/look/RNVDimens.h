#pragma once

// Widths of the status item, in pixels.
class RNVDimens {
public:
    // Without text.
    static int statusBarMinWidth() { return 24; }
    // The upper bound with text.
    static int statusBarMaxWidth() { return 140; }
    // The item's height (the bar's thickness).
    static int statusBarThickness() { return 24; }
};
