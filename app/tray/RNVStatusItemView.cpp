/*
 * Shows a status item whose width changes with its look, and draws the same look into a square
 * image for a tray slot. Both read the look from which child widgets are shown plus the error
 * flag, so showing or hiding a child is itself the change of state. Loading and message changes
 * are wrapped as operations in the animation queue: each moves to a later turn of the event loop,
 * fades, moves the width, and calls finish() in its last callback. Colours come from textColor()
 * and are pushed to the children by applyColors(). Whoever displays the item learns of changes
 * through looksChanged().
 */
#include "app/tray/RNVStatusItemView.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVDimens.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVImages.h"
#include "app/look/RNVSpinner.h"
#include "app/look/RNVUtils.h"
#include "platform/system/CrashContext.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {
// Used with a gap of 4 in two places that must agree: the loading width (24 + 18 + 4 = 46) and the
// strip of 22 at the right that layoutChildren() keeps free of text.
constexpr int kSpinnerSide = 18;
constexpr int kWidthMilliseconds = 300;
constexpr int kTextPixelSize = 13;
}  // namespace

// Text field --------------------------------------------------------------------------------------

RNVStatusTextField::RNVStatusTextField(QWidget* parent) : QWidget(parent) {
    // The view measures a message with this widget's font metrics to choose the item's width, so
    // the font set here decides the layout as well as the drawing.
    QFont f = font();
    f.setPixelSize(kTextPixelSize);
    setFont(f);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Repaints the field only. The item's width does not follow from here:
// setCurrentStatusBarMessage() measures the text and moves the width itself.
void RNVStatusTextField::setText(const QString& text) {
    m_text = text;
    update();
}

void RNVStatusTextField::setTextColor(const QColor& color) {
    m_color = color;
    update();
}

QString RNVStatusTextField::elidedText() const {
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

void RNVStatusTextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    // Drawn as plain text: station names and titles come from outside.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elidedText());
}

// View --------------------------------------------------------------------------------------------

RNVStatusItemView::RNVStatusItemView(QWidget* parent)
    : QWidget(parent),
      m_iconImage(new QLabel(this)),
      m_statusTextField(new RNVStatusTextField(this)),
      m_loadingRadio(new RNVSpinner(this)) {
    // The icon has to be loaded before setHighlighted() below, which tints it for the first time.
    // The untinted image is kept so that each colour change starts from the original.
    m_icon = RNVImages::named(QStringLiteral("status-bar-item"), QSize(20, 20));
    // The children let mouse events through, so a click on the icon, text or spinner lands on the
    // item and not on a child.
    m_iconImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_loadingRadio->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_statusTextField->hide();
    m_loadingRadio->hide();
    setLength(RNVDimens::statusBarMinWidth());
    // The flag is already false, so this call only runs applyColors(), which gives the children
    // their first colours and the label its first pixmap.
    setHighlighted(false);
}

RNVStatusItemView::~RNVStatusItemView() = default;

// The 28 added to the text is the 22 kept free at the right, the field's inset of 2 on each side
// and 2 to spare. A text of 60 gives 88, and the field is then 88 - 22 - 4 = 62 wide. A text of
// 130 would need 158, is held at 140, and is cut with an ellipsis in a field of 114.
int RNVStatusItemView::widthForTextWidth(int textWidth) {
    return std::min(textWidth + RNVDimens::statusBarMinWidth() + 4, RNVDimens::statusBarMaxWidth());
}

QString RNVStatusItemView::displayText(const QString& message) {
    QString out = message;
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// White on the highlight colour whatever the palette; otherwise the palette decides.
QColor RNVStatusItemView::textColor() const {
    if (m_highlighted || RNVUtils::isDarkPalette(palette())) return Qt::white;
    return Qt::black;
}

void RNVStatusItemView::setHighlighted(bool highlighted) {
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
    // Runs even when the flag did not change, because the constructor relies on it for the first
    // colours.
    applyColors();
}

void RNVStatusItemView::applyColors() {
    const QColor color = textColor();
    m_statusTextField->setTextColor(color);
    m_loadingRadio->setColor(color);
    // The icon takes the text's colour, so it stays visible on a dark bar.
    m_iconImage->setPixmap(QPixmap::fromImage(RNVImages::tinted(m_icon, color)));
    emit looksChanged();
}

// A switch between a light and a dark theme arrives as a palette change. The icon's pixmap has its
// colour baked in, so it must be tinted again and not merely repainted.
void RNVStatusItemView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

// Only the highlight is painted here. The children paint themselves on top of it.
void RNVStatusItemView::paintEvent(QPaintEvent*) {
    if (!m_highlighted) return;
    QPainter painter(this);
    painter.fillRect(rect(), RNVColors::statusBarSelectedBGColor());
}

void RNVStatusItemView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

// The icon keeps to the right edge and the spinner to the left, so while the width moves the icon
// travels with the edge. At the loading width of 46 the spinner covers 0 to 18 and the icon 24 to
// 44; at the idle width of 24 the icon covers 2 to 22.
void RNVStatusItemView::layoutChildren() {
    const QRect b = rect();
    // The text ends where the spinner's width plus its gap end, short of the icon.
    m_statusTextField->setGeometry(QRect(b.x(), b.y(), b.width() - (kSpinnerSide + 4), b.height()).adjusted(2, 2, -2, -2));
    m_iconImage->setGeometry(b.width() - 22, (b.height() - 20) / 2, 20, 20);
    m_loadingRadio->setGeometry(0, (b.height() - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide);
}

// The one place that changes the width: it keeps m_length, from which the next animation starts,
// in step with the fixed size. The resize brings layoutChildren() through resizeEvent().
void RNVStatusItemView::setLength(int length) {
    m_length = length;
    setFixedSize(length, RNVDimens::statusBarThickness());
    emit looksChanged();
}

// Animation steps are fractional, so they are rounded to the nearest pixel: 45.6 becomes 46.
void RNVStatusItemView::updateLength(double length) {
    if (length >= 1000) return;
    setLength(static_cast<int>(std::lround(length)));
}

QString RNVStatusItemView::toolTipText() const {
    if (m_statusTextField->isVisibleTo(this) && !m_statusTextField->text().isEmpty()) return m_statusTextField->text();
    return QStringLiteral("Quorvel");
}

// isVisibleTo(this) asks whether the child would show if this view did, so the look is right even
// while the view itself is hidden and only squareIcon() is used. The spinner is tested first:
// during loading the earlier text may still be a shown widget, and Loading must win.
RNVStatusItemView::Look RNVStatusItemView::look() const {
    if (m_loadingRadio->isVisibleTo(this)) return Look::Loading;
    if (m_statusTextField->isVisibleTo(this) && !m_statusTextField->text().isEmpty())
        return m_showsError ? Look::Error : Look::Playing;
    return Look::Idle;
}

namespace {
// A halo of the colour round everything the picture covers, `width` wide: the picture's shape
// stamped all round at that distance under it.
void drawHalo(QPainter& painter, const QImage& picture, const QColor& color, double width) {
    const QImage shape = RNVImages::tinted(picture, color);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Sixteen stamps lie 22.5 degrees apart. Stamp 0 is shifted right by the width and stamp 4
    // straight down. The offsets are mostly fractions of a pixel, hence the smooth transform
    // above.
    constexpr int kStamps = 16;
    for (int i = 0; i < kStamps; ++i) {
        const double angle = 2 * M_PI * i / kStamps;
        painter.drawImage(QPointF(width * std::cos(angle), width * std::sin(angle)), shape);
    }
    painter.restore();
}
}  // namespace

// Two layers are built: the ground, with the highlight if any, and the glyph with its mark. The
// halo is taken from the second alone, drawn on the ground, and then covered by the glyph layer.
// Sizes are shares of the side, with lower limits on pens and font so that small slots stay
// legible.
QImage RNVStatusItemView::squareIcon(int side) const {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter ground(&image);
    ground.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(0, 0, side, side);
    const QColor color = textColor();
    if (m_highlighted) {
        ground.setPen(Qt::NoPen);
        ground.setBrush(RNVColors::statusBarSelectedBGColor());
        ground.drawRoundedRect(whole, side * 0.18, side * 0.18);
    }
    // The glyph and its marks on a layer of their own, to go round them with a halo.
    QImage layer = image;
    // The copy brings the size and format but also the highlight, which must be cleared or the
    // layer would cover the whole square.
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look shown = look();
    // The icon leaves room for the ring around it while loading.
    const double iconShare = shown == Look::Loading ? 0.56 : 0.78;
    const double iconSide = side * iconShare;
    const QRectF iconRect((side - iconSide) / 2, (side - iconSide) / 2, iconSide, iconSide);
    painter.drawImage(iconRect, RNVImages::tinted(RNVImages::named(QStringLiteral("status-bar-item"),
                                                                   QSize(qRound(iconSide), qRound(iconSide))),
                                                  color));
    // The mark sits in the lower right corner, 2 percent from the edges: for a side of 100 it is
    // 36 wide and runs from 62 to 98.
    const double mark = side * 0.36;
    const QRectF corner(side - mark - side * 0.02, side - mark - side * 0.02, mark, mark);
    switch (shown) {
    case Look::Idle:
        break;
    case Look::Loading: {
        QPen pen(color, std::max(2.0, side * 0.08));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Far enough in for its halo.
        const double inset = side * 0.11;
        // Angles are in sixteenths of a degree: from twelve o'clock, 270 degrees clockwise to nine
        // o'clock, leaving the upper left quarter open. The inset of 0.11 is half the pen (0.04)
        // plus the halo (0.07).
        painter.drawArc(whole.adjusted(inset, inset, -inset, -inset), 90 * 16, -270 * 16);
        break;
    }
    case Look::Playing:
        painter.setPen(QPen(Qt::white, std::max(1.0, side * 0.04)));
        painter.setBrush(QColor(40, 170, 70));
        painter.drawEllipse(corner);
        break;
    case Look::Error: {
        painter.setPen(QPen(Qt::white, std::max(1.0, side * 0.04)));
        painter.setBrush(QColor(210, 40, 40));
        painter.drawEllipse(corner);
        QFont font = RNVConstants::defaultFont(10);
        font.setBold(true);
        font.setPixelSize(std::max(6, qRound(mark * 0.8)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(corner, Qt::AlignCenter, QStringLiteral("!"));
        break;
    }
    }
    // Painting on the layer has to end before it is read as a picture below.
    painter.end();
    // The tray's colour is not known (an X11 tray does not tell it): on the tray a dark glyph
    // gets a light halo and a light one a dark halo, so it stands out on dark and light trays
    // alike. The highlight brings its own ground.
    if (!m_highlighted) drawHalo(ground, layer, color.lightness() < 128 ? Qt::white : Qt::black, side * 0.07);
    ground.drawImage(0, 0, layer);
    ground.end();
    return image;
}

// The call is posted to this object, and Qt discards posted events when their receiver is
// destroyed. That is why functions passed here may use the bare view pointer.
void RNVStatusItemView::later(std::function<void()> function) {
    QMetaObject::invokeMethod(this, std::move(function), Qt::QueuedConnection);
}

void RNVStatusItemView::animateStatusBar(int milliseconds, double from, double to, std::function<void()> completion) {
    // Stopping an animation before its end does not emit finished(), so the completion of a
    // replaced animation is not called. The queue's operations avoid this by running in turn.
    if (m_widthAnimation) {
        m_widthAnimation->stop();
        m_widthAnimation->deleteLater();
        m_widthAnimation = nullptr;
    }
    const int duration = RNVFade::scaled(milliseconds);
    // With a scaled duration of zero the width jumps, but the completion is still posted, so
    // callers see the same order of events with or without animation.
    if (duration <= 0) {
        updateLength(to);
        if (completion) later(std::move(completion));
        return;
    }
    // Stepped by the event loop's animation timer on this thread; no thread sleeps.
    auto* animation = new QVariantAnimation(this);
    m_widthAnimation = animation;
    animation->setDuration(duration);
    animation->setStartValue(from);
    animation->setEndValue(to);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { updateLength(v.toDouble()); });
    // Sets the exact end width, then forgets the animation only if no newer one has taken its
    // place. It is deleted later because its own signal is still being delivered.
    connect(animation, &QVariantAnimation::finished, this, [this, animation, to, completion = std::move(completion)] {
        updateLength(to);
        if (m_widthAnimation == animation) m_widthAnimation = nullptr;
        animation->deleteLater();
        if (completion) later(completion);
    });
    animation->start();
}

void RNVStatusItemView::loadingStarted() { startLoadingAnimation(); }

void RNVStatusItemView::startLoadingAnimation() {
    platform::CrashContext::log("RNVStatusItemView:startLoadingAnimation");
    // While the spinner is shown, no further loading operation is added.
    if (m_loadingRadio->isVisibleTo(this)) return;
    QPointer<RNVStatusItemView> self(this);
    m_animationQueue.addOperation(RNVAnimateLoadOperation::create([self](const std::shared_ptr<RNVAnimateLoadOperation>& op) {
        if (!self) return;
        self->animateLoading([op] { op->finish(); });
    }));
}

void RNVStatusItemView::animateLoading(std::function<void()> completion) {
    platform::CrashContext::log("RNVStatusItemView:animateLoading");
    later([this, completion = std::move(completion)] {
        if (m_statusTextField->isVisibleTo(this)) RNVFade::fadeTo(m_statusTextField, 0.0);
        RNVFade::setAlpha(m_loadingRadio, 0.0);
        m_loadingRadio->show();
        emit looksChanged();
        // The width starts from wherever it is now: after a text of 88 the item shrinks to 46,
        // from idle it grows from 24. The spinner turns and fades in only once there is room for
        // it.
        const int target = RNVDimens::statusBarMinWidth() + kSpinnerSide + 4;
        animateStatusBar(kWidthMilliseconds, m_length, target, [this, completion] {
            m_loadingRadio->startAnimation();
            RNVFade::fadeTo(m_loadingRadio, 1.0, RNVFade::kDefaultMilliseconds, [this, completion] {
                emit looksChanged();
                completion();
            });
        });
    });
}

// Steps in order: fade the spinner out, swap the text, move the width, fade the text in, finish
// the operation. The text is set after the spinner is gone and before the width moves, since the
// new width is measured from it.
void RNVStatusItemView::setCurrentStatusBarMessage(const std::optional<QString>& message, bool isError) {
    QPointer<RNVStatusItemView> self(this);
    m_animationQueue.addOperation(
        RNVAnimateLoadOperation::create([self, message, isError](const std::shared_ptr<RNVAnimateLoadOperation>& op) {
            if (!self) return;
            RNVStatusItemView* view = self;
            std::optional<QString> display;
            if (message) display = displayText(*message);
            view->later([view, display, op, isError] {
                RNVStatusTextField* field = view->m_statusTextField;
                // A cleared message also clears the error flag. While the spinner is still shown
                // look() stays Loading, so after loading the flag takes effect only once the
                // spinner is hidden.
                view->m_showsError = display && isError;
                if (display && field->isHidden()) {
                    // A hidden field is made transparent before it is shown, so that it does not
                    // flash its earlier text.
                    RNVFade::setAlpha(field, 0.0);
                    field->show();
                }
                RNVFade::fadeTo(view->m_loadingRadio, 0.0, RNVFade::kDefaultMilliseconds, [view, display, op, field] {
                    // Hiding the field is what makes the look Idle; its old string stays in place,
                    // unseen by look() and toolTipText().
                    if (!display) field->hide();
                    view->m_loadingRadio->stopAnimation();
                    view->m_loadingRadio->hide();
                    int target = RNVDimens::statusBarMinWidth();
                    if (display) {
                        field->setText(*display);
                        target = widthForTextWidth(field->fontMetrics().horizontalAdvance(*display));
                        field->setTextColor(view->textColor());
                    }
                    view->emit looksChanged();
                    view->animateStatusBar(kWidthMilliseconds, view->m_length, target, [view, field, op] {
                        // Runs for a cleared message too, although the field is hidden then,
                        // because finish() is called from this fade's callback.
                        RNVFade::fadeTo(field, 1.0, RNVFade::kDefaultMilliseconds, [view, op] {
                            view->emit looksChanged();
                            op->finish();
                        });
                    });
                });
            });
        }));
}

void RNVStatusItemView::stopCurrentRadio() { setCurrentStatusBarMessage(std::nullopt); }
