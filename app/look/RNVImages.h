#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The program's pictures, painted here, and the country badges made from a country's
// two-letter code.
class RNVImages {
public:
    // Every named picture.
    static QStringList names();
    // The named picture at a size (its natural size when none is given); a null image for an
    // unknown name.
    static QImage named(const QString& name, QSize size = {});
    // The named picture as an icon drawn at the size and pixel ratio it is shown at.
    static QIcon namedIcon(const QString& name);

    // A catalogue country code is outside input: only two letters a-z (after lower-casing) make a
    // badge of their own; anything else gets the generic badge.
    static bool isValidCountryCode(const QString& code);
    static QImage countryBadge(const QString& code, QSize size = {20, 20});
    static QImage genericBadge(QSize size = {20, 20});
    // The badge as an icon drawn when it is shown: a list of every country holds no pixels for the
    // rows nobody looks at.
    static QIcon countryBadgeIcon(const QString& code);

    // A copy whose opaque pixels take the colour (source-atop).
    static QImage tinted(const QImage& image, const QColor& color);
};
