/*
 * Fades widgets by changing the opacity of a QGraphicsOpacityEffect that is attached on first use.
 * A running fade is a direct child of its widget named "RNVFade", which is how setAlpha() finds
 * and stops it. One scale for the whole process stretches or shortens the durations.
 */
#include "app/RNVFade.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cmath>

namespace {
std::atomic<double> g_scale{1.0};

QGraphicsOpacityEffect* effectOf(QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1.0);
        // The widget takes ownership of the effect, and Qt deletes an effect of another kind that
        // was set before.
        widget->setGraphicsEffect(effect);
    }
    return effect;
}
}  // namespace

void RNVFade::setDurationScale(double scale) { g_scale = scale < 0 ? 0 : scale; }
double RNVFade::durationScale() { return g_scale; }
// With a scale of 0.5, 150 ms become 75; with 0, fadeTo() sets the end value at once.
int RNVFade::scaled(int milliseconds) { return static_cast<int>(std::lround(milliseconds * g_scale.load())); }

void RNVFade::setAlpha(QWidget* widget, double alpha) {
    if (auto* running = widget->findChild<QPropertyAnimation*>(QStringLiteral("RNVFade"), Qt::FindDirectChildrenOnly))
        delete running;
    effectOf(widget)->setOpacity(alpha);
}

double RNVFade::alpha(const QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void RNVFade::fadeTo(QWidget* widget, double alpha, int milliseconds, std::function<void()> done) {
    // The new fade starts from the present opacity: one stopped at 0.4 goes on from 0.4 without a
    // jump. The stopped fade's done is not called.
    setAlpha(widget, RNVFade::alpha(widget));  // stops a running fade
    auto* effect = effectOf(widget);
    const int duration = scaled(milliseconds);
    if (duration <= 0) {
        effect->setOpacity(alpha);
        // Posted to the event loop, so done does not run inside fadeTo() here either, and is
        // dropped if the widget is destroyed first.
        if (done) QTimer::singleShot(0, widget, std::move(done));
        return;
    }
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(QStringLiteral("RNVFade"));
    animation->setDuration(duration);
    animation->setStartValue(effect->opacity());
    animation->setEndValue(alpha);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [animation, done = std::move(done)] {
        animation->deleteLater();
        if (done) done();
    });
    animation->start();
}
