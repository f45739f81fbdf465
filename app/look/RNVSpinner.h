#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small indeterminate spinner: twelve spokes, the brightest one turning while it animates.
class RNVSpinner : public QWidget {
    Q_OBJECT
public:
    explicit RNVSpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }
    void setColor(const QColor& color);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
    QColor m_color = Qt::black;
};
