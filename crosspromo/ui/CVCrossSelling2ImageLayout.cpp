#include "crosspromo/ui/CVCrossSelling2ImageLayout.h"

#include <algorithm>

CVCrossSelling2ImageLayout CVCrossSelling2ImageLayout::compute(QSizeF screen, QSizeF image, QSizeF closeButton) {
    const QRectF area(kInset, kInset, screen.width() - 2 * kInset, screen.height() - 2 * kInset);
    CVCrossSelling2ImageLayout layout;
    const float w = float(image.width());
    const float h = float(image.height());
    if (w > 0 && h > 0 && area.width() > 0 && area.height() > 0) {
        // The minima and the scale in single precision, as the window was always laid out.
        const float viewWidth = std::min(float(area.width()), w);
        const float viewHeight = std::min(float(area.height()), h);
        const float scale = std::min(viewWidth / w, viewHeight / h);
        const double width = double(w * scale);
        const double height = double(h * scale);
        layout.imageFrame = QRectF(area.x() + area.width() / 2 - width / 2, area.y() + area.height() / 2 - height / 2,
                                   width, height);
    }
    const QPointF corner = layout.imageFrame.topRight();
    layout.closeFrame = QRectF(corner.x() - closeButton.width() * 0.5, corner.y() - closeButton.height() * 0.5,
                               closeButton.width(), closeButton.height());
    return layout;
}
