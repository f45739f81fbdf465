#pragma once

#include <functional>

class QWidget;

// Every animation of the program takes its duration through this one scale; tests set it to 0, and
// then each animation jumps to its end value and calls its completion on the next turn of the
// event loop.
class RNVFade {
public:
    static void setDurationScale(double scale);
    static double durationScale();
    // The duration to use for a described one, in milliseconds.
    static int scaled(int milliseconds);

    // Fades the widget's opacity to alpha over the (scaled) duration, then calls done. A later fade
    // of the same widget replaces a running one (whose completion is then not called).
    static void fadeTo(QWidget* widget, double alpha, int milliseconds = kDefaultMilliseconds,
                       std::function<void()> done = {});
    // Sets the opacity at once.
    static void setAlpha(QWidget* widget, double alpha);
    // The widget's opacity (1 when never faded).
    static double alpha(const QWidget* widget);

    // The default duration of an animation group.
    static constexpr int kDefaultMilliseconds = 250;
};
