/*
 * Filters a list of URLs down to local paths and hands them to the revealer in one call; a failure
 * is logged, not reported to the caller.
 */
#include "app/system/RNVDesktopFileReveal.h"

#include "platform/foundation/Log.h"

#include <QStringList>
#include <QUrl>

RNVDesktopFileReveal::RNVDesktopFileReveal() : m_revealer(std::make_shared<platform::DesktopFileRevealer>()) {}

RNVDesktopFileReveal::RNVDesktopFileReveal(std::shared_ptr<platform::FileRevealer> revealer)
    : m_revealer(std::move(revealer)) {}

void RNVDesktopFileReveal::activateFileViewerSelectingURLs(const std::vector<platform::Url>& urls) {
    if (urls.empty()) return;
    QStringList paths;
    for (const auto& url : urls) {
        // Only local files can be shown.
        const QUrl qurl(QString::fromStdString(url.str()));
        if (qurl.isLocalFile()) paths << qurl.toLocalFile();
    }
    // With no local path left the revealer is not called, and the warning names the first URL
    // only.
    if (paths.isEmpty() || !m_revealer->reveal(paths))
        platform::Log::warning("Recordings: cannot show %s", urls.front().str().c_str());
}
