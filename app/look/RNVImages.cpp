#include "app/look/RNVImages.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <map>

namespace {

struct Drawing {
    QSize size;
    const char* svg;
};

// Our own drawings, on a 20 x 20 (or stated) canvas.
const std::map<QString, Drawing>& drawings() {
    static const std::map<QString, Drawing> table = {
        // A small radio set: body, speaker grille, dial and antenna.
        {"status-bar-item", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M4 7.5 L15 3" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>
            <path fill="#000" fill-rule="evenodd" d="M4 7 H16 A2.5 2.5 0 0 1 18.5 9.5 V15.5 A2.5 2.5 0 0 1 16 18 H4
                A2.5 2.5 0 0 1 1.5 15.5 V9.5 A2.5 2.5 0 0 1 4 7 Z
                M3.8 12.5 A3.2 3.2 0 1 0 10.2 12.5 A3.2 3.2 0 1 0 3.8 12.5 Z
                M5.4 12.5 A1.6 1.6 0 1 0 8.6 12.5 A1.6 1.6 0 1 0 5.4 12.5 Z
                M12 9.5 H16.5 V11.1 H12 Z M12 12.5 H16.5 V14.1 H12 Z M12 15.2 H16.5 V16.4 H12 Z"/></svg>)svg"}},
        {"FavIconAdded", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M10 1.5 L12.6 7 L18.5 7.6 L14 11.6 L15.3 17.6 L10 14.6 L4.7 17.6 L6 11.6 L1.5 7.6 L7.4 7 Z"
                  fill="#f2b01e" stroke="#c98a00" stroke-width="0.8" stroke-linejoin="round"/></svg>)svg"}},
        {"FavIconNotAdded", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M10 1.5 L12.6 7 L18.5 7.6 L14 11.6 L15.3 17.6 L10 14.6 L4.7 17.6 L6 11.6 L1.5 7.6 L7.4 7 Z"
                  fill="none" stroke="#979797" stroke-width="1.3" stroke-linejoin="round"/></svg>)svg"}},
        {"PlayNormal", {{40, 40}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">
            <circle cx="20" cy="20" r="18.5" fill="none" stroke="#4a4a4a" stroke-width="2"/>
            <path d="M15.5 11.5 L29 20 L15.5 28.5 Z" fill="#4a4a4a"/></svg>)svg"}},
        {"StopNormal", {{40, 40}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">
            <circle cx="20" cy="20" r="18.5" fill="none" stroke="#4a4a4a" stroke-width="2"/>
            <rect x="13.5" y="13.5" width="13" height="13" rx="1.5" fill="#4a4a4a"/></svg>)svg"}},
        {"VolumeMuted", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M2 7.5 H5.5 L10 3.5 V16.5 L5.5 12.5 H2 Z" fill="#4a4a4a"/>
            <path d="M13 7.5 L18 12.5 M18 7.5 L13 12.5" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/></svg>)svg"}},
        {"VolumeMin", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M2 7.5 H5.5 L10 3.5 V16.5 L5.5 12.5 H2 Z" fill="#4a4a4a"/>
            <path d="M12.5 7.8 A3 3 0 0 1 12.5 12.2" fill="none" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/></svg>)svg"}},
        {"VolumeMid", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M2 7.5 H5.5 L10 3.5 V16.5 L5.5 12.5 H2 Z" fill="#4a4a4a"/>
            <path d="M12.5 7.8 A3 3 0 0 1 12.5 12.2" fill="none" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/>
            <path d="M14.5 5.6 A6 6 0 0 1 14.5 14.4" fill="none" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/></svg>)svg"}},
        {"VolumeMax", {{20, 20}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 20">
            <path d="M2 7.5 H5.5 L10 3.5 V16.5 L5.5 12.5 H2 Z" fill="#4a4a4a"/>
            <path d="M12.5 7.8 A3 3 0 0 1 12.5 12.2" fill="none" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/>
            <path d="M14.5 5.6 A6 6 0 0 1 14.5 14.4" fill="none" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/>
            <path d="M16.5 3.4 A9 9 0 0 1 16.5 16.6" fill="none" stroke="#4a4a4a" stroke-width="1.5" stroke-linecap="round"/></svg>)svg"}},
        {"RecordRing", {{30, 30}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 30">
            <circle cx="15" cy="15" r="13" fill="none" stroke="#d0021b" stroke-width="2.5"/>
            <circle cx="15" cy="15" r="6" fill="#d0021b"/></svg>)svg"}},
        {"DefaultRadioIcon", {{60, 60}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 60">
            <rect x="1" y="1" width="58" height="58" rx="8" fill="#dcdcdc"/>
            <circle cx="30" cy="34" r="4" fill="#979797"/>
            <path d="M21 25 A12.7 12.7 0 0 1 39 25" fill="none" stroke="#979797" stroke-width="3" stroke-linecap="round"/>
            <path d="M15 19 A21 21 0 0 1 45 19" fill="none" stroke="#979797" stroke-width="3" stroke-linecap="round"/>
            <path d="M30 38 V50" stroke="#979797" stroke-width="3" stroke-linecap="round"/></svg>)svg"}},
        // The search field's clear button: a white cross on a grey disc.
        {"SearchClear", {{16, 16}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
            <circle cx="8" cy="8" r="7" fill="#9b9b9b"/>
            <path d="M5.5 5.5 L10.5 10.5 M10.5 5.5 L5.5 10.5" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/></svg>)svg"}},
        {"musicID", {{30, 30}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 30">
            <path d="M11 22 V7 L24 4 V19" fill="none" stroke="#4a4a4a" stroke-width="2" stroke-linejoin="round"/>
            <ellipse cx="8" cy="22" rx="3.5" ry="2.7" fill="#4a4a4a"/>
            <ellipse cx="21" cy="19" rx="3.5" ry="2.7" fill="#4a4a4a"/></svg>)svg"}},
        // A neutral store badge: a dark pill with a download arrow and three bars.
        {"downloadOnItunes", {{100, 30}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 30">
            <rect x="0.5" y="0.5" width="99" height="29" rx="6" fill="#111" stroke="#888"/>
            <path d="M17 7 V19 M12 14.5 L17 19.5 L22 14.5" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round"/>
            <path d="M11 23 H23" stroke="#fff" stroke-width="2" stroke-linecap="round"/>
            <rect x="32" y="8" width="56" height="4" rx="2" fill="#fff"/>
            <rect x="32" y="16" width="40" height="3" rx="1.5" fill="#aaa"/>
            <rect x="32" y="21.5" width="48" height="3" rx="1.5" fill="#aaa"/></svg>)svg"}},
        {"top_bg", {{320, 80}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 80">
            <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stop-color="#fefefe"/><stop offset="1" stop-color="#e4e4e4"/></linearGradient></defs>
            <rect width="320" height="80" fill="url(#g)"/></svg>)svg"}},
        {"top_bg_large", {{320, 120}, R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 120">
            <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stop-color="#fefefe"/><stop offset="1" stop-color="#e4e4e4"/></linearGradient></defs>
            <rect width="320" height="120" fill="url(#g)"/></svg>)svg"}},
    };
    return table;
}

QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// An icon drawn when it is shown, at the size and pixel ratio shown: it holds no pixels.
class DrawnIconEngine final : public QIconEngine {
public:
    using Draw = QImage (*)(const QString& name, QSize size);
    DrawnIconEngine(Draw draw, QString name) : m_draw(draw), m_name(std::move(name)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage image = m_draw(m_name, rect.size() * ratio);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(m_draw(m_name, size));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new DrawnIconEngine(m_draw, m_name); }
    QString key() const override { return QStringLiteral("quorvel-drawn"); }

private:
    Draw m_draw;
    QString m_name;
};

}  // namespace

QStringList RNVImages::names() {
    QStringList out;
    for (const auto& [name, drawing] : drawings()) out << name;
    return out;
}

QImage RNVImages::named(const QString& name, QSize size) {
    auto it = drawings().find(name);
    if (it == drawings().end()) return {};
    if (!size.isValid() || size.isEmpty()) size = it->second.size;
    QSvgRenderer renderer(QByteArray(it->second.svg));
    QImage image = blank(size);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QIcon RNVImages::namedIcon(const QString& name) {
    return QIcon(new DrawnIconEngine([](const QString& drawing, QSize size) { return named(drawing, size); }, name));
}

bool RNVImages::isValidCountryCode(const QString& code) {
    // Exactly two ASCII letters once lower-cased; a plain test, not a regular expression: the
    // start would otherwise load the expression engine for the first badge it paints.
    const QString lower = code.toLower();
    return lower.size() == 2 && std::all_of(lower.begin(), lower.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
}

QImage RNVImages::countryBadge(const QString& code, QSize size) {
    if (!isValidCountryCode(code)) return genericBadge(size);
    const QString lower = code.toLower();
    // A stable colour per code, so the same country always looks the same.
    const int hue = ((lower[0].unicode() - 'a') * 26 + (lower[1].unicode() - 'a')) * 137 % 360;
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(hue, 150, 170));
    painter.drawRoundedRect(box, size.width() * 0.2, size.height() * 0.2);
    painter.setPen(Qt::white);
    QFont font = RNVConstants::defaultFont(std::max(6, size.height() * 9 / 20));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, lower.toUpper());
    return image;
}

QIcon RNVImages::countryBadgeIcon(const QString& code) {
    return QIcon(new DrawnIconEngine([](const QString& name, QSize size) { return countryBadge(name, size); }, code));
}

QImage RNVImages::genericBadge(QSize size) {
    // A globe: a circle with one meridian and the equator.
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor gray = RNVColors::primaryGray();
    QRectF box = QRectF(image.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(gray, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);
    painter.drawEllipse(box.adjusted(box.width() * 0.28, 0, -box.width() * 0.28, 0));
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    return image;
}

QImage RNVImages::tinted(const QImage& image, const QColor& color) {
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!color.isValid()) return copy;
    QPainter painter(&copy);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(copy.rect(), color);
    return copy;
}
