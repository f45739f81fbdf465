/*
 * Reads a short version text from a configured address, compares it number by number with the
 * running version, and reports the outcome. Checks from the user and from the background share
 * check(); they differ in whether a newer version may open the release page. Every outcome passes
 * through finish(), which logs a newer version, opens the page if allowed and then calls the
 * caller's function. The object must be held by a shared_ptr, because pending requests refer to it
 * weakly.
 */
#include "app/update/RNVSoftwareUpdater.h"

#include "data/provider/ServiceSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PlistValue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpEngine.h"
#include "platform/qt/UrlOpener.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <cstdlib>

namespace {

// parseVersion() takes at most 64 characters after trimming, so this leaves ample room for blanks
// around the version.
constexpr std::size_t kUpdaterVersionBodyCap = 256;

// For " 1.2\n" the first character kept is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters
// remain. A text of blanks alone gives an empty string.
std::string updaterTrimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::shared_ptr<RNVSoftwareUpdater> RNVSoftwareUpdater::create(std::string versionUrl, std::string releasePage,
                                                               std::string currentVersion,
                                                               std::shared_ptr<platform::UrlOpener> opener) {
    std::shared_ptr<RNVSoftwareUpdater> updater(new RNVSoftwareUpdater());
    // An address that is not accepted is emptied, which makes it the same as none given: the
    // updater is still created. An empty address is normal and draws no warning.
    if (!versionUrl.empty() && !isAcceptedVersionUrl(versionUrl)) {
        platform::Log::warning("Updater: the version address is neither https nor on this machine; not used");
        versionUrl.clear();
    }
    updater->m_versionUrl = std::move(versionUrl);
    updater->m_releasePage = std::move(releasePage);
    updater->m_currentVersion = std::move(currentVersion);
    updater->m_opener = std::move(opener);
    // Asked only after the fields are set. The engine exists only for a configured updater, and
    // check() returns early otherwise, before it would use the engine.
    if (updater->isConfigured()) {
        platform::HttpEngine::Options options;
        options.bodyCap = kUpdaterVersionBodyCap;
        options.maxRedirects = 3;
        updater->m_engine = platform::HttpEngine::create("", options);
    }
    return updater;
}

std::shared_ptr<RNVSoftwareUpdater> RNVSoftwareUpdater::createForApplication() {
    const UpdatesServiceSettings settings = UpdatesServiceSettings::load();
    return create(settings.versionUrl, settings.releasePage, QUORVEL_APP_VERSION,
                  std::make_shared<platform::DesktopUrlOpener>());
}

// Plain http is accepted only for this machine. QUrl gives the scheme and host in lower case and
// an IPv6 host without brackets, so exact comparisons are enough. The whole host must match: a
// longer name that merely begins with localhost is refused.
bool RNVSoftwareUpdater::isAcceptedVersionUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return false;
    if (parsed.scheme() == QLatin1String("https")) return true;
    const QString host = parsed.host();
    return parsed.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1"));
}

bool RNVSoftwareUpdater::automaticallyChecksForUpdates() const {
    return platform::UserDefaults::standardUserDefaults()->boolForKey(kCheckAutomaticallyKey);
}

void RNVSoftwareUpdater::setAutomaticallyChecksForUpdates(bool check) {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Read before the new value is stored, or the change from off to on could not be seen. Setting
    // a switch that is already on starts no check.
    const bool wasOn = defaults->boolForKey(kCheckAutomaticallyKey);
    defaults->set(kCheckAutomaticallyKey, platform::PlistValue(check));
    defaults->synchronize();
    // Turned on: the first automatic check runs now, not only at the next start.
    if (check && !wasOn && isConfigured()) checkForUpdatesInBackground();
}

std::optional<std::vector<long>> RNVSoftwareUpdater::parseVersion(const std::string& text) {
    std::string rest = updaterTrimmed(text);
    if (!rest.empty() && rest.front() == 'v') rest.erase(0, 1);
    if (rest.empty() || rest.size() > 64) return std::nullopt;
    std::vector<long> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = rest.find('.', start);
        const std::string piece = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Nine digits are at most 999999999, which fits a 32-bit long, so strtol cannot overflow.
        if (piece.empty() || piece.size() > 9 || piece.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        parts.push_back(std::strtol(piece.c_str(), nullptr, 10));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
    return parts;
}

void RNVSoftwareUpdater::checkForUpdates(std::function<void(const Result&)> done) { check(true, std::move(done)); }

void RNVSoftwareUpdater::checkForUpdatesFrom(QObject* sender) {
    // The answer comes later, when the window may be gone; the QPointer is then null and the box
    // opens without a parent. The same happens when the sender is not a widget.
    QPointer<QWidget> parent = qobject_cast<QWidget*>(sender);
    checkForUpdates([parent](const Result& result) {
        // A newer version has opened its release page; every other answer is told in a box.
        if (result.releasePageOpened || result.message.empty()) return;
        // Also reached for a newer version whose page did not open. open() returns at once instead
        // of waiting for the user, so the box lives on the heap and deletes itself when closed.
        auto* box = new QMessageBox(QMessageBox::Information, "Quorvel", QString::fromStdString(result.message),
                                    QMessageBox::Ok, parent ? parent->window() : nullptr);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

// A newer version found this way is logged and passed to done, but no page is opened.
void RNVSoftwareUpdater::checkForUpdatesInBackground(std::function<void(const Result&)> done) {
    check(false, std::move(done));
}

void RNVSoftwareUpdater::check(bool openPage, std::function<void(const Result&)> done) {
    // Here done is called before check() returns, so callers must be ready for an answer during
    // their own call.
    if (!isConfigured()) {
        Result result;
        result.outcome = Outcome::NotConfigured;
        result.message = kPackageManagerText;
        finish(std::move(result), openPage, done);
        return;
    }
    // A pending request does not keep the updater alive. If it is gone when the answer arrives,
    // the answer is dropped and done is not called.
    std::weak_ptr<RNVSoftwareUpdater> weak = weak_from_this();
    // Shared by a failed request and a text that cannot be parsed: the reason goes to the log, and
    // the caller gets one general message.
    auto unreachable = [weak, openPage, done](const std::string& why) {
        auto self = weak.lock();
        if (!self) return;
        platform::Log::warning("Updater: %s", why.c_str());
        Result result;
        result.outcome = Outcome::Unreachable;
        result.message = "The update information could not be read. Please try again later.";
        self->finish(std::move(result), openPage, done);
    };
    m_engine->getUrl(
        m_versionUrl,
        [weak, openPage, done, unreachable](const platform::HttpResponse& response) {
            auto self = weak.lock();
            if (!self) return;
            const auto published = parseVersion(response.body);
            const auto current = parseVersion(self->m_currentVersion);
            if (!published || !current) {
                unreachable("the published version text is not a version");
                return;
            }
            Result result;
            result.publishedVersion = updaterTrimmed(response.body);
            // Vectors compare from the first number on: {1, 10} is newer than {1, 9, 5}, and {1,
            // 2, 1} newer than {1, 2}. An older published version counts as up to date.
            if (*published > *current) {
                result.outcome = Outcome::NewerAvailable;
                result.message = "Quorvel " + result.publishedVersion + " is available.";
            } else {
                result.outcome = Outcome::UpToDate;
                result.message = "Quorvel " + self->m_currentVersion + " is the newest version.";
            }
            self->finish(std::move(result), openPage, done);
        },
        [unreachable](const platform::Error& error, const platform::HttpResponse&) {
            unreachable("the version address did not answer (" + error.domain + " " + std::to_string(error.code) + ")");
        });
}

// The result is taken by value so that releasePageOpened can be filled in before done sees it;
// checkForUpdatesFrom() uses that flag to decide whether a box is needed.
void RNVSoftwareUpdater::finish(Result result, bool openPage, const std::function<void(const Result&)>& done) {
    if (result.outcome == Outcome::NewerAvailable) {
        platform::Log::info("Updater: version %s is available", result.publishedVersion.c_str());
        if (openPage && m_opener && !m_releasePage.empty())
            result.releasePageOpened = m_opener->open(QUrl(QString::fromStdString(m_releasePage), QUrl::StrictMode));
    }
    if (done) done(result);
}
