/*
 * Holds a colour that the setter stores and paintEvent reads at the next repaint.
 */
#pragma once

#include <QColor>
#include <QWidget>

// A view filled with one colour.
class RNVColoredView : public QWidget {
    Q_OBJECT
public:
    explicit RNVColoredView(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Starts invalid, so nothing is filled until a colour is set.
    QColor m_backgroundColor;
};
