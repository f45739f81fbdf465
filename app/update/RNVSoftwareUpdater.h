#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace platform {
class HttpEngine;
class UrlOpener;
class UserDefaults;
}  // namespace platform

// What the settings menu needs of an updater: the automatic check flag, and a check the user asked
// for from one of its items.
class RNVSoftwareUpdaterProtocol {
public:
    virtual ~RNVSoftwareUpdaterProtocol() = default;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool check) = 0;
    virtual void checkForUpdatesFrom(QObject* sender) = 0;
};

// The program's updater. It only tells: it fetches a version text from the configured address,
// compares it with the running version and, when the published one is newer and the user asked,
// opens the release page through the URL opener. It never downloads or runs anything. With no
// address configured, the system's package manager brings the updates.
//
// Threads: the main thread; the fetch's answer comes back on the main queue.
class RNVSoftwareUpdater : public RNVSoftwareUpdaterProtocol,
                           public std::enable_shared_from_this<RNVSoftwareUpdater> {
public:
    static constexpr const char* kCheckAutomaticallyKey = "kCheckForUpdatesAutomatically";
    static constexpr const char* kPackageManagerText =
        "Updates for Quorvel come from your system's package manager.";

    enum class Outcome { NewerAvailable, UpToDate, Unreachable, NotConfigured };
    struct Result {
        Outcome outcome = Outcome::NotConfigured;
        std::string publishedVersion;  // empty unless a version text was read
        std::string message;           // for the user
        bool releasePageOpened = false;
    };

    // versionUrl: https, or plain http to this machine only (no one on the way can change the
    // answer there). Any other address counts as none configured.
    static std::shared_ptr<RNVSoftwareUpdater> create(std::string versionUrl, std::string releasePage,
                                                      std::string currentVersion,
                                                      std::shared_ptr<platform::UrlOpener> opener);
    // From the service settings and the program's version, with the desktop's URL opener.
    static std::shared_ptr<RNVSoftwareUpdater> createForApplication();

    bool isConfigured() const { return !m_versionUrl.empty(); }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool check) override;
    // The settings menu's item: a check as asked by the user, whose answer is shown in a message box.
    void checkForUpdatesFrom(QObject* sender) override;

    // Asked by the user: the release page is opened when a newer version is published.
    void checkForUpdates(std::function<void(const Result&)> done = {});
    // Without the user: only logs a newer version (nothing is opened unasked).
    void checkForUpdatesInBackground(std::function<void(const Result&)> done = {});

    // Numeric dotted versions ("1.10.2"); nullopt when the text is not one.
    static std::optional<std::vector<long>> parseVersion(const std::string& text);
    static bool isAcceptedVersionUrl(const std::string& url);

private:
    RNVSoftwareUpdater() = default;
    void check(bool openPage, std::function<void(const Result&)> done);
    void finish(Result result, bool openPage, const std::function<void(const Result&)>& done);

    std::string m_versionUrl;
    std::string m_releasePage;
    std::string m_currentVersion;
    std::shared_ptr<platform::UrlOpener> m_opener;
    std::shared_ptr<platform::HttpEngine> m_engine;
};
