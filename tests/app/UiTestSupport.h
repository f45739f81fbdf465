#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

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

// The pixels of the area that stand out from a colour: farther from it than 100 (RGB distance).
inline int pixelsStandingOut(const QImage& image, const QRect& area, QRgb ground) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p) - qRed(ground), g = qGreen(p) - qGreen(ground), b = qBlue(p) - qBlue(ground);
            count += r * r + g * g + b * b > 100 * 100;
        }
    return count;
}

// A banner picture as the ad service sends it: a PNG of the banner's size with its text.
inline std::string bannerPng(const QColor& background) {
    QImage image(478, 62, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Quorvel Plus banner"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace uitest
