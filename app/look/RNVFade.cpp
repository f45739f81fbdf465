#include "app/look/RNVFade.h"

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
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

// A widget drawn whole carries no effect: only widgets drawn faded, or fading, have one. An effect
// paints its widget's tree through a painter of its own, and an effect inside another effect's
// tree (a hidden retry button in a shown error view) begins a second painter on the device the
// outer one paints: Qt refuses it with a warning and skips what it would have painted.
void settle(QWidget* widget, double alpha) {
    if (alpha >= 1.0) {
        if (widget->graphicsEffect()) widget->setGraphicsEffect(nullptr);
        return;
    }
    effectOf(widget)->setOpacity(alpha);
}
}  // namespace

void RNVFade::setDurationScale(double scale) { g_scale = scale < 0 ? 0 : scale; }
double RNVFade::durationScale() { return g_scale; }
int RNVFade::scaled(int milliseconds) { return static_cast<int>(std::lround(milliseconds * g_scale.load())); }

void RNVFade::setAlpha(QWidget* widget, double alpha) {
    if (auto* running = widget->findChild<QPropertyAnimation*>(QStringLiteral("RNVFade"), Qt::FindDirectChildrenOnly))
        delete running;
    settle(widget, alpha);
}

double RNVFade::alpha(const QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void RNVFade::fadeTo(QWidget* widget, double alpha, int milliseconds, std::function<void()> done) {
    setAlpha(widget, RNVFade::alpha(widget));  // stops a running fade
    const int duration = scaled(milliseconds);
    if (duration <= 0) {
        settle(widget, alpha);
        if (done) QTimer::singleShot(0, widget, std::move(done));
        return;
    }
    auto* effect = effectOf(widget);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(QStringLiteral("RNVFade"));
    animation->setDuration(duration);
    animation->setStartValue(effect->opacity());
    animation->setEndValue(alpha);
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget, alpha, animation, done = std::move(done)] {
        animation->deleteLater();
        settle(widget, alpha);
        if (done) done();
    });
    animation->start();
}
