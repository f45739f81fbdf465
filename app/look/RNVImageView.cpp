/*
 * Draws an image scaled to fit and centred, and turns a left-button release into clicked().
 */
#include "app/look/RNVImageView.h"

#include <QMouseEvent>
#include <QPainter>

RNVImageView::RNVImageView(QWidget* parent) : QWidget(parent) {}

void RNVImageView::setImage(const QImage& image) {
    m_image = image;
    update();
}

void RNVImageView::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Small images are enlarged too: 100 x 50 in a 200 x 200 view becomes 200 x 100, placed at (0,
    // 50).
    QSize size = m_image.size().scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, m_image);
}

void RNVImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Accepting the press makes Qt send the matching release here, even when the pointer has
        // left the bounds.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RNVImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        if (rect().contains(event->position().toPoint())) emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
