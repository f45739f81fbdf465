#pragma once

#include <QColor>
#include <QMargins>
#include <QPushButton>

// A push button drawn flat by itself: an optional rounded box, its icon and its title centred
// inside the padding, a ring in the highlight while it has focus from the keyboard, nothing on
// hover. Our buttons were drawn by style sheets, and the first style sheet of a program puts Qt's
// style-sheet engine and its CSS parser in every paint. The size asked for is the title's (or the
// icon's) plus the padding.
class RNVFlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit RNVFlatButton(const QString& title = {}, QWidget* parent = nullptr);

    // The box: none while transparent; `pressed` while the button is held, if valid.
    void setBox(const QColor& background, int cornerRadius, const QColor& pressed = {});
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_text; }
    void setPadding(const QMargins& padding);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // It has focus, which came from the keyboard: the ring is drawn.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_background = Qt::transparent;
    QColor m_pressed;
    QColor m_text = Qt::black;
    int m_radius = 0;
    QMargins m_padding;
    bool m_keyboardFocus = false;
};
