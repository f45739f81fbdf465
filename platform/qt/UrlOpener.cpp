/*
 * Passes addresses to the desktop. UrlOpener::open() checks the scheme first and only then calls
 * the subclass's openAllowed(), so a subclass cannot be reached through open() with a refused
 * address.
 */
#include "platform/qt/UrlOpener.h"

#include "platform/foundation/Log.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

bool openInDesktop(const QUrl& url) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return QDesktopServices::openUrl(url);
    QProcess process;
    process.setProgram(opener);
    process.setArguments({url.toString(QUrl::FullyEncoded)});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The opener runs on after the local QProcess is destroyed. True means that it was started,
    // not that it managed to open the address.
    return process.startDetached();
}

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

bool DesktopUrlOpener::openAllowed(const QUrl& url) { return openInDesktop(url); }

bool RecordingUrlOpener::openAllowed(const QUrl& url) {
    opened.push_back(url);
    return true;
}

}  // namespace platform
