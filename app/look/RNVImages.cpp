/*
 * Paints pictures in code from a table that maps a name to a natural size and a drawing function.
 * named() makes a transparent image and scales the painter, so the function keeps using its
 * natural coordinates. Country badges bypass the table and compute a colour and two letters from
 * the code, with a globe for invalid codes. The icon variants hold a name and a pointer to one of
 * these image functions, and draw afresh when Qt asks for pixels. tinted() recolours a finished
 * image.
 */
#include "app/look/RNVImages.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Our own drawings, each painted on a canvas of its natural size (20 x 20 unless stated) that is
// stretched to the size asked for. Painted, not read from SVG: the tray program would otherwise
// load an SVG and XML reader at every start for a dozen simple shapes.
using Paint = void (*)(QPainter&);
struct Drawing {
    QSize size;
    Paint paint;
};

// QColor ignores the alpha byte of a QRgb, so constants written as 0xRRGGBB come out opaque.
QColor rgb(QRgb value) { return QColor(value); }

QPen line(QRgb color, qreal width, Qt::PenCapStyle cap = Qt::FlatCap, Qt::PenJoinStyle join = Qt::MiterJoin) {
    return QPen(rgb(color), width, Qt::SolidLine, cap, join);
}

void fill(QPainter& p, const QPainterPath& path, QRgb color) { p.fillPath(path, rgb(color)); }

void stroke(QPainter& p, const QPainterPath& path, const QPen& pen) { p.strokePath(path, pen); }

// Closes the outline, so a stroke also joins the last point to the first; polyline leaves it open.
QPainterPath polygon(const QList<QPointF>& points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    return path;
}

QPainterPath circle(QPointF centre, qreal radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(QRectF rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath segment(QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

QPainterPath polyline(const QList<QPointF>& points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    return path;
}

// The short arc of a circle of the radius from one point to another, clockwise on screen.
QPainterPath clockwiseArc(QPointF from, QPointF to, qreal radius) {
    // The centre lies on the perpendicular through the chord's middle, at a distance of the square
    // root of radius * radius - squared. The two points must differ, because squared is a divisor.
    const QPointF half = (from - to) / 2;
    const qreal squared = half.x() * half.x() + half.y() * half.y();
    // The max keeps the root real when the radius is shorter than half the chord; the centre then
    // falls on the chord's middle. For (12.5, 7.8) to (12.5, 12.2) with radius 3, squared is 4.84
    // and k about 0.93, which puts the centre near (10.46, 10).
    const qreal k = std::sqrt(std::max<qreal>(0, radius * radius - squared) / squared);
    const QPointF centre = (from + to) / 2 + QPointF(k * half.y(), -k * half.x());
    // Qt counts arc angles counter-clockwise from three o'clock while y grows downwards, hence the
    // reversed y difference.
    const auto angle = [&](QPointF point) {
        return qRadiansToDegrees(std::atan2(centre.y() - point.y(), point.x() - centre.x()));
    };
    // A negative sweep is clockwise for arcTo, so a positive difference is brought down by whole
    // turns. In the example above the angles are about 47 and -47 degrees, giving a sweep of -94.
    qreal sweep = angle(to) - angle(from);
    while (sweep > 0) sweep -= 360;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // A new path sits at the origin, and arcTo first draws a line from the current position;
    // moving onto the arc avoids that stray line.
    path.arcMoveTo(box, angle(from));
    path.arcTo(box, angle(from), sweep);
    return path;
}

constexpr QRgb kInk = 0x4a4a4a;
constexpr QRgb kGray = 0x979797;

// Outer tips and inner corners alternate, clockwise from the top tip.
const QList<QPointF> kStar = {{10, 1.5},  {12.6, 7},   {18.5, 7.6}, {14, 11.6}, {15.3, 17.6},
                              {10, 14.6}, {4.7, 17.6}, {6, 11.6},   {1.5, 7.6}, {7.4, 7}};

// The shape ends at x = 10, which leaves the right half free for the waves or the mute cross.
void speaker(QPainter& p) {
    fill(p, polygon({{2, 7.5}, {5.5, 7.5}, {10, 3.5}, {10, 16.5}, {5.5, 12.5}, {2, 12.5}}), kInk);
}

// The speaker and its first `waves` sound waves.
void speakerWaves(QPainter& p, int waves) {
    speaker(p);
    // Each wave runs from above the middle line y = 10 to equally far below it, so the clockwise
    // arc bulges to the right, away from the speaker.
    const QPen pen = line(kInk, 1.5, Qt::RoundCap);
    if (waves >= 1) stroke(p, clockwiseArc({12.5, 7.8}, {12.5, 12.2}, 3), pen);
    if (waves >= 2) stroke(p, clockwiseArc({14.5, 5.6}, {14.5, 14.4}, 6), pen);
    if (waves >= 3) stroke(p, clockwiseArc({16.5, 3.4}, {16.5, 16.6}, 9), pen);
}

// A round button's ring, 40 x 40.
void buttonRing(QPainter& p) { stroke(p, circle({20, 20}, 18.5), line(kInk, 2)); }

// The height must equal the natural height in the table, or the gradient would not end at the
// canvas's bottom edge.
void topBackground(QPainter& p, qreal height) {
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, rgb(0xfefefe));
    gradient.setColorAt(1, rgb(0xe4e4e4));
    p.fillRect(QRectF(0, 0, 320, height), gradient);
}

// Built at the first call and unchanged afterwards, so references into it stay valid. The map's
// key order is also the order of names().
const std::map<QString, Drawing>& drawings() {
    static const std::map<QString, Drawing> table = {
        // A small radio set: body, speaker grille, dial and antenna.
        {"status-bar-item",
         {{20, 20},
          [](QPainter& p) {
              stroke(p, segment({4, 7.5}, {15, 3}), line(0x000000, 1.4, Qt::RoundCap));
              QPainterPath body = roundedRect({1.5, 7, 17, 11}, 2.5);
              // Odd-even filling makes nested shapes alternate: the disc of radius 3.2 is a hole
              // in the body, the one of 1.6 inside it is solid again, and the three bars are
              // holes.
              body.setFillRule(Qt::OddEvenFill);
              body.addEllipse(QPointF(7, 12.5), 3.2, 3.2);
              body.addEllipse(QPointF(7, 12.5), 1.6, 1.6);
              body.addRect(12, 9.5, 4.5, 1.6);
              body.addRect(12, 12.5, 4.5, 1.6);
              body.addRect(12, 15.2, 4.5, 1.2);
              fill(p, body, 0x000000);
          }}},
        {"FavIconAdded",
         {{20, 20},
          [](QPainter& p) {
              fill(p, polygon(kStar), 0xf2b01e);
              stroke(p, polygon(kStar), line(0xc98a00, 0.8, Qt::FlatCap, Qt::RoundJoin));
          }}},
        {"FavIconNotAdded",
         {{20, 20}, [](QPainter& p) { stroke(p, polygon(kStar), line(kGray, 1.3, Qt::FlatCap, Qt::RoundJoin)); }}},
        {"PlayNormal",
         {{40, 40},
          [](QPainter& p) {
              buttonRing(p);
              fill(p, polygon({{15.5, 11.5}, {29, 20}, {15.5, 28.5}}), kInk);
          }}},
        {"StopNormal",
         {{40, 40},
          [](QPainter& p) {
              buttonRing(p);
              fill(p, roundedRect({13.5, 13.5, 13, 13}, 1.5), kInk);
          }}},
        {"VolumeMuted",
         {{20, 20},
          [](QPainter& p) {
              speaker(p);
              const QPen pen = line(kInk, 1.5, Qt::RoundCap);
              stroke(p, segment({13, 7.5}, {18, 12.5}), pen);
              stroke(p, segment({18, 7.5}, {13, 12.5}), pen);
          }}},
        {"VolumeMin", {{20, 20}, [](QPainter& p) { speakerWaves(p, 1); }}},
        {"VolumeMid", {{20, 20}, [](QPainter& p) { speakerWaves(p, 2); }}},
        {"VolumeMax", {{20, 20}, [](QPainter& p) { speakerWaves(p, 3); }}},
        {"RecordRing",
         {{30, 30},
          [](QPainter& p) {
              stroke(p, circle({15, 15}, 13), line(0xd0021b, 2.5));
              fill(p, circle({15, 15}, 6), 0xd0021b);
          }}},
        // The record button after a recording failed: an amber ring with an exclamation mark.
        {"RecordFailed",
         {{30, 30},
          [](QPainter& p) {
              stroke(p, circle({15, 15}, 13), line(0xd98200, 2.5));
              fill(p, roundedRect({13.25, 7, 3.5, 10.5}, 1.5), 0xd98200);
              fill(p, circle({15, 21.5}, 2), 0xd98200);
          }}},
        {"DefaultRadioIcon",
         {{60, 60},
          [](QPainter& p) {
              fill(p, roundedRect({1, 1, 58, 58}, 8), 0xdcdcdc);
              fill(p, circle({30, 34}, 4), kGray);
              const QPen pen = line(kGray, 3, Qt::RoundCap);
              // The radii put both arcs' centres close to the dot at (30, 34). For this one the
              // half chord is 9, the root of 12.7 * 12.7 - 81 is about 9, and 25 + 9 = 34.
              stroke(p, clockwiseArc({21, 25}, {39, 25}, 12.7), pen);
              stroke(p, clockwiseArc({15, 19}, {45, 19}, 21), pen);
              stroke(p, segment({30, 38}, {30, 50}), pen);
          }}},
        {"musicID",
         {{30, 30},
          [](QPainter& p) {
              stroke(p, polyline({{11, 22}, {11, 7}, {24, 4}, {24, 19}}), line(kInk, 2, Qt::FlatCap, Qt::RoundJoin));
              QPainterPath heads;
              heads.addEllipse(QPointF(8, 22), 3.5, 2.7);
              heads.addEllipse(QPointF(21, 19), 3.5, 2.7);
              fill(p, heads, kInk);
          }}},
        // A neutral store badge: a dark pill with a download arrow and three bars.
        {"downloadOnItunes",
         {{100, 30},
          [](QPainter& p) {
              // Inset by 0.5 so that the one-unit border, centred on the edge, stays within the
              // canvas.
              const QPainterPath pill = roundedRect({0.5, 0.5, 99, 29}, 6);
              fill(p, pill, 0x111111);
              stroke(p, pill, line(0x888888, 1));
              // addPath keeps shaft, head and base line as separate subpaths, so one stroke draws
              // them all without connecting lines.
              QPainterPath arrow = segment({17, 7}, {17, 19});
              arrow.addPath(polyline({{12, 14.5}, {17, 19.5}, {22, 14.5}}));
              arrow.addPath(segment({11, 23}, {23, 23}));
              stroke(p, arrow, line(0xffffff, 2, Qt::RoundCap, Qt::RoundJoin));
              fill(p, roundedRect({32, 8, 56, 4}, 2), 0xffffff);
              fill(p, roundedRect({32, 16, 40, 3}, 1.5), 0xaaaaaa);
              fill(p, roundedRect({32, 21.5, 48, 3}, 1.5), 0xaaaaaa);
          }}},
        {"top_bg", {{320, 80}, [](QPainter& p) { topBackground(p, 80); }}},
        {"top_bg_large", {{320, 120}, [](QPainter& p) { topBackground(p, 120); }}},
        // The search field's clear button: a white cross on a grey disc.
        {"SearchClear",
         {{16, 16},
          [](QPainter& p) {
              fill(p, circle({8, 8}, 7), 0x9b9b9b);
              const QPen pen = line(0xffffff, 1.6, Qt::RoundCap);
              stroke(p, segment({5.5, 5.5}, {10.5, 10.5}), pen);
              stroke(p, segment({10.5, 5.5}, {5.5, 10.5}), pen);
          }}},
    };
    return table;
}

// A new QImage holds uninitialised pixels, so it must be cleared before anything is painted over
// it.
QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// An icon drawn when it is shown, at the size and pixel ratio shown: it holds no pixels.
class DrawnIconEngine final : public QIconEngine {
public:
    using Draw = QImage (*)(const QString& name, QSize size);
    // Both icon factories pass a lambda without captures, which converts to this plain function
    // pointer; a clone therefore needs only the pointer and the name.
    DrawnIconEngine(Draw draw, QString name) : m_draw(draw), m_name(std::move(name)) {}
    // Mode and state are ignored, so a disabled icon looks like an enabled one.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // The image is made in device pixels and then marked with the ratio: at ratio 2, a 20 x 20
        // rectangle gets a 40 x 40 image that stays sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage image = m_draw(m_name, rect.size() * ratio);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }
    // Here the size counts as pixels, and the result keeps a pixel ratio of 1.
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
    // An unknown name gives a null image.
    if (it == drawings().end()) return {};
    // A size with a zero or negative side, like the default QSize, selects the natural size.
    if (!size.isValid() || size.isEmpty()) size = it->second.size;
    const Drawing& drawing = it->second;
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The axes scale separately, so other proportions stretch the drawing: a 40 x 40 button asked
    // for at 80 x 40 is doubled in width only. The qreal casts prevent integer division.
    painter.scale(qreal(size.width()) / drawing.size.width(), qreal(size.height()) / drawing.size.height());
    drawing.paint(painter);
    return image;
}

// The name is looked up only when drawing, so an unknown one still yields an icon, which paints
// nothing.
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
    // This check also guarantees the two letters that the hue calculation indexes.
    if (!isValidCountryCode(code)) return genericBadge(size);
    // Lower-casing gives DE and de the same colour: d is 3 and e is 4, so the index is 3 * 26 + 4
    // = 82, and 82 * 137 = 11234 leaves a hue of 74. Codes next to each other land 137 degrees
    // apart, but 676 codes share 360 hues, so colours can repeat.
    const QString lower = code.toLower();
    // A stable colour per code, so the same country always looks the same.
    const int hue = ((lower[0].unicode() - 'a') * 26 + (lower[1].unicode() - 'a')) * 137 % 360;
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // Saturation and value are fixed, so the badges' backgrounds differ in hue alone.
    painter.setBrush(QColor::fromHsv(hue, 150, 170));
    painter.drawRoundedRect(box, size.width() * 0.2, size.height() * 0.2);
    painter.setPen(Qt::white);
    // Integer arithmetic with a floor of 6 pixels: a height of 20 gives 9, while 10 gives 4 and is
    // raised to 6.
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
    // The pen reaches 0.65 beyond the outline, so an inset of 1.5 keeps the circle from being cut
    // off.
    QRectF box = QRectF(image.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(gray, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);
    // Taking 28 percent of the width off each side leaves an ellipse 44 percent as wide at full
    // height, the meridian.
    painter.drawEllipse(box.adjusted(box.width() * 0.28, 0, -box.width() * 0.28, 0));
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    return image;
}

QImage RNVImages::tinted(const QImage& image, const QColor& color) {
    // The caller's image stays untouched; with an invalid colour the result is this converted
    // copy, untinted.
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!color.isValid()) return copy;
    QPainter painter(&copy);
    // SourceAtop lays the colour only where the copy has coverage and preserves its alpha, so a
    // half-transparent edge pixel stays half transparent. An opaque colour replaces the old ones;
    // a translucent one blends with them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(copy.rect(), color);
    return copy;
}
