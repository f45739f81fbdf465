#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class RNVConstants {
public:
    static int maxFavorites() { return 20; }
    static int maxRecents() { return 3; }
    static QString defaultFontFamily() { return QStringLiteral("Avenir Next"); }
    // The described family first, then the Debian font that stands in for it where it is missing.
    static QStringList defaultFontFamilies() {
        return {defaultFontFamily(), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    }
    // A font of the default families at a pixel size.
    static QFont defaultFont(int pixelSize);
    static QString appName() { return QStringLiteral("Quorvel Radio OSX (OAS)"); }
    static int defaultNumberOfTimesToShowAppRater() { return 5; }
};
