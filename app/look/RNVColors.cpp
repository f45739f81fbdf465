/*
 * Builds a colour from channels clamped into range, so 300 becomes 255 and an alpha of -0.5
 * becomes 0.
 */
#include "app/look/RNVColors.h"

#include <algorithm>

QColor RNVColors::colorWithCalibratedRed(int red, int green, int blue, double alpha) {
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    QColor color = QColor::fromRgb(clamp(red), clamp(green), clamp(blue));
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}
