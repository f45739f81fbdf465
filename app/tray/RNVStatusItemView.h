#pragma once

#include "app/look/RNVAnimationQueue.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class RNVSpinner;

// The text beside the status icon: plain text on one line, cut at the tail with an ellipsis.
class RNVStatusTextField : public QWidget {
    Q_OBJECT
public:
    explicit RNVStatusTextField(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_color; }
    // The text as drawn at the current width.
    QString elidedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color = Qt::black;
};

// The status item's view: the icon at the right, and beside it a spinner while a station loads or
// the station name (or an error text) while it plays. Its width follows the look: idle 24, loading
// 46, text its width + 28 up to 140. Animations run one after another through animationQueue().
//
// Threads: the main (GUI) thread only.
class RNVStatusItemView : public QWidget {
    Q_OBJECT
public:
    explicit RNVStatusItemView(QWidget* parent = nullptr);
    ~RNVStatusItemView() override;

    // The item's width for a text of this width.
    static int widthForTextWidth(int textWidth);
    // The message on one line: each newline character becomes a space.
    static QString displayText(const QString& message);

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    // What the item shows: the icon alone, the spinner, a station's name, or an error text.
    enum class Look { Idle, Loading, Playing, Error };
    Look look() const;

    void loadingStarted();
    // nullopt clears the text (the idle look). An error text is drawn as the error look in a tray.
    void setCurrentStatusBarMessage(const std::optional<QString>& message, bool isError = false);
    void stopCurrentRadio();

    // Moves the width from `from` to `to` over the (scaled) duration on the main thread, then calls
    // the completion on a later turn of the event loop.
    void animateStatusBar(int milliseconds, double from, double to, std::function<void()> completion);
    // Sets the width; values of 1000 or more are ignored.
    void updateLength(double length);
    int length() const { return m_length; }
    // The view's frame in screen coordinates.
    QRect viewFrameOnScreen() const { return QRect(mapToGlobal(QPoint(0, 0)), size()); }

    // What a tray shows as the tooltip: the text beside the icon, or the program's name.
    QString toolTipText() const;
    // The item's look drawn in a square of this side, for a tray slot: the icon, on the highlight
    // colour while the panel is open, with a ring while loading, a green dot while playing and a
    // red mark on an error.
    QImage squareIcon(int side) const;

    RNVAnimationQueue& animationQueue() { return m_animationQueue; }
    RNVStatusTextField* statusTextField() const { return m_statusTextField; }
    QLabel* iconImage() const { return m_iconImage; }
    RNVSpinner* loadingRadio() const { return m_loadingRadio; }
    QColor textColor() const;

signals:
    // Size, colours, text or spinner changed: the host shows the item again.
    void looksChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setLength(int length);
    void applyColors();
    void startLoadingAnimation();
    void animateLoading(std::function<void()> completion);
    void layoutChildren();
    // Runs the function on the main thread on a later turn, unless this view is gone by then.
    void later(std::function<void()> function);

    QLabel* m_iconImage;
    RNVStatusTextField* m_statusTextField;
    RNVSpinner* m_loadingRadio;
    RNVAnimationQueue m_animationQueue;
    QVariantAnimation* m_widthAnimation = nullptr;
    QImage m_icon;
    bool m_highlighted = false;
    bool m_showsError = false;
    int m_length = 0;
};
