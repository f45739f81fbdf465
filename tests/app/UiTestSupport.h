#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

namespace uitest {

// Runs the event loop until the condition holds or the time is up; answers the condition.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Runs the event loop for a while (for "nothing more happens" checks).
inline void spin(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The folder the tests leave their screenshots in.
inline QString screenshotDir() {
    QDir().mkpath(QStringLiteral(QUORVEL_SCREENSHOT_DIR));
    return QStringLiteral(QUORVEL_SCREENSHOT_DIR);
}

// Grabs the widget, saves it as <name>.png in the screenshot folder, and answers the picture.
inline QImage screenshot(QWidget* widget, const QString& name) {
    QImage image = widget->grab().toImage();
    image.save(screenshotDir() + "/" + name + ".png");
    return image;
}

}  // namespace uitest
