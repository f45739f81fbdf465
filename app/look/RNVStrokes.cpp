#include "app/look/RNVStrokes.h"

#include <algorithm>
#include <cmath>

namespace {

qreal dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }
qreal cross(QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); }

QPointF unit(QPointF v) {
    const qreal length = std::sqrt(dot(v, v));
    return length > 0 ? v / length : QPointF(1, 0);
}

// A quarter turn clockwise on screen (y grows downwards).
QPointF turned(QPointF v) { return {-v.y(), v.x()}; }

// Appends the arc of the circle (centre, radius) from the unit direction `from` to `to`, turning
// clockwise on screen when `clockwise`, else the other way; the path stands at its start. A turn
// above a quarter is halved until each piece is one cubic, whose handles are 4/3 tan(a/4) of the
// radius long for a piece of angle a: from its cosine and sine by the half-angle formula, twice.
void appendArc(QPainterPath& path, QPointF centre, qreal radius, QPointF from, QPointF to, bool clockwise) {
    const qreal way = clockwise ? 1 : -1;
    const qreal cosine = dot(from, to);
    const qreal sine = way * cross(from, to);
    if (cosine < 0 || sine < -1e-9) {
        // More than a quarter: through the middle direction, on the side the turn takes.
        QPointF middle = from + to;
        if (dot(middle, middle) < 1e-12)
            middle = way * turned(from);  // half a turn
        else if (sine < 0)
            middle = -middle;  // more than half a turn
        middle = unit(middle);
        appendArc(path, centre, radius, from, middle, clockwise);
        appendArc(path, centre, radius, middle, to, clockwise);
        return;
    }
    const qreal tanHalf = sine / (1 + cosine);
    const qreal tanQuarter = tanHalf / (1 + std::sqrt(1 + tanHalf * tanHalf));
    const qreal handle = 4.0 / 3.0 * tanQuarter * radius;
    path.cubicTo(centre + radius * from + handle * way * turned(from), centre + radius * to - handle * way * turned(to),
                 centre + radius * to);
}

// One stretch of a line, drawn the same way round as every other so that a winding fill unites
// them: the side on the left of the way out, the far end, the other side back, the near end.
void appendStretch(QPainterPath& path, QPointF from, QPointF to, qreal half, bool roundFrom, bool roundTo) {
    const QPointF along = unit(to - from);
    const QPointF side = -turned(along);  // on the left of the way, on screen
    path.moveTo(from + half * side);
    path.lineTo(to + half * side);
    if (roundTo)
        appendArc(path, to, half, side, -side, true);
    else
        path.lineTo(to - half * side);
    path.lineTo(from - half * side);
    if (roundFrom)
        appendArc(path, from, half, -side, side, true);
    else
        path.lineTo(from + half * side);
    path.closeSubpath();
}

}  // namespace

namespace RNVStrokes {

QPainterPath roundLine(QPointF from, QPointF to, qreal width) { return polyline({from, to}, width, Ends::Round); }

QPainterPath polyline(const QList<QPointF>& points, qreal width, Ends ends, bool closed) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const qsizetype count = points.size();
    const qsizetype stretches = closed ? count : count - 1;
    // Round joins: each stretch ends in a half disc, which a neighbouring stretch covers on the
    // inside of the bend.
    for (qsizetype i = 0; i < stretches; ++i) {
        const bool first = !closed && i == 0;
        const bool last = !closed && i == stretches - 1;
        appendStretch(path, points[i], points[(i + 1) % count], width / 2, !first || ends == Ends::Round,
                      !last || ends == Ends::Round);
    }
    return path;
}

QPainterPath roundArc(QPointF from, QPointF to, qreal radius, qreal width) {
    const QPointF half = (from - to) / 2;
    const qreal squared = dot(half, half);
    const qreal k = squared > 0 ? std::sqrt(std::max<qreal>(0, radius * radius - squared) / squared) : 0;
    const QPointF centre = (from + to) / 2 + QPointF(k * half.y(), -k * half.x());
    const QPointF start = unit(from - centre);
    const QPointF end = unit(to - centre);
    const qreal outer = radius + width / 2;
    const qreal inner = radius - width / 2;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(centre + outer * start);
    appendArc(path, centre, outer, start, end, true);
    appendArc(path, centre + radius * end, width / 2, end, -end, true);
    appendArc(path, centre, inner, end, start, false);
    appendArc(path, centre + radius * start, width / 2, -start, start, true);
    path.closeSubpath();
    return path;
}

QPainterPath ring(QPointF centre, qreal radius, qreal width) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(centre, radius + width / 2, radius + width / 2);
    path.addEllipse(centre, radius - width / 2, radius - width / 2);
    return path;
}

}  // namespace RNVStrokes
