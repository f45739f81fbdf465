#include "platform/qt/UrlOpener.h"

#include "platform/foundation/Log.h"

#include <QDesktopServices>

namespace platform {

bool UrlOpener::isAllowed(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return false;
}

bool UrlOpener::open(const QUrl& url) {
    if (!isAllowed(url)) {
        // The address itself is outside input and may hold anything: only its scheme is logged.
        Log::warning("UrlOpener: refused an address with scheme \"%s\"", url.scheme().left(16).toUtf8().constData());
        return false;
    }
    return openAllowed(url);
}

bool DesktopUrlOpener::openAllowed(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool RecordingUrlOpener::openAllowed(const QUrl& url) {
    opened.push_back(url);
    return true;
}

}  // namespace platform
