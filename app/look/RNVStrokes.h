#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>

// The outlines of the strokes our pictures and the spinner draw, as paths to fill. QPainter's own
// stroker measures lines, joins and arcs with the maths library's trigonometry, whose code and
// tables then stay resident in an idle tray program; these outlines need square roots only.
// Every outline is filled with the winding rule: its pieces overlap and are all drawn one way round.
namespace RNVStrokes {

enum class Ends { Round, Flat };

// A line of the width with round ends.
QPainterPath roundLine(QPointF from, QPointF to, qreal width);

// The lines through the points, of the width, with round joins and the given ends. A closed line
// also joins the last point to the first, and has no ends.
QPainterPath polyline(const QList<QPointF>& points, qreal width, Ends ends, bool closed = false);

// The arc of the circle of the radius that runs clockwise on screen from one point to the other
// (the circle's centre on the right of the way from `from` to `to`), of the width, round ends.
QPainterPath roundArc(QPointF from, QPointF to, qreal radius, qreal width);

// A circle's outline of the width, centred on the circle.
QPainterPath ring(QPointF centre, qreal radius, qreal width);

}  // namespace RNVStrokes
