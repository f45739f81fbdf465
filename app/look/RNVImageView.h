#pragma once

#include <QImage>
#include <QWidget>

// A clickable image: the press is swallowed, and a left-button release inside the bounds sends
// clicked(); a release outside does nothing.
class RNVImageView : public QWidget {
    Q_OBJECT
public:
    explicit RNVImageView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
};
