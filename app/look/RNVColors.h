/*
 * Gives names to fixed opaque greys and one dark red, each built on call through a single clamping
 * factory.
 */
#pragma once

#include <QColor>

// The program's colour palette.
class RNVColors {
public:
    // Red, green and blue from 0 to 255, alpha from 0 to 1; an sRGB colour.
    static QColor colorWithCalibratedRed(int red, int green, int blue, double alpha = 1.0);

    static QColor primaryGray() { return colorWithCalibratedRed(151, 151, 151); }
    static QColor topGray() { return colorWithCalibratedRed(181, 181, 181); }
    static QColor radioSelectedColor() { return colorWithCalibratedRed(220, 220, 220); }
    static QColor searchBackgroundColor() { return colorWithCalibratedRed(220, 220, 220); }
    static QColor unselectedGray() { return colorWithCalibratedRed(74, 74, 74); }
    // 228 is 0xe4 and 254 is 0xfe, the end colours of the gradient in RNVImages, which spells them
    // out itself, so a change here does not reach it.
    static QColor gradientMax() { return colorWithCalibratedRed(228, 228, 228); }
    static QColor gradientMin() { return colorWithCalibratedRed(254, 254, 254); }
    static QColor statusBarSelectedBGColor() { return colorWithCalibratedRed(144, 54, 54); }
};
