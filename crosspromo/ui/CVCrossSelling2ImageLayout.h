#pragma once

#include <QRectF>
#include <QSizeF>

// Where the image window puts the image and its close button, in the window's y-down coordinates:
// the image area is the screen inset by 100 on every side; the image keeps its pixel size unless
// it does not fit, then it is scaled down (never up) proportionally and centred on the area; the
// close button is centred on the image's top-right corner.
struct CVCrossSelling2ImageLayout {
    QRectF imageFrame;
    QRectF closeFrame;

    static constexpr double kInset = 100.0;
    static CVCrossSelling2ImageLayout compute(QSizeF screen, QSizeF image, QSizeF closeButton);
};
