#pragma once

class QPalette;

class RNVUtils {
public:
    // The desktop shows a dark look: the application palette's window colour is dark.
    static bool isDarkModeActive();
    static bool isDarkPalette(const QPalette& palette);
};
