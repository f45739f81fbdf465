#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QJsonArray;
class QWebEnginePage;
class RNVAnalyticsWeb;
struct AnalyticsServiceSettings;

// The hidden web-analytics page of the panel: page views and events become calls of the page's `ga`
// function. The page (a QWebEnginePage without a view) exists only when an analytics address is
// configured; without one every script is only logged. The web engine comes with the page: its
// module (RNVAnalyticsWeb) is loaded when the first page is made, so an unconfigured program never
// maps it. The page keeps to its own origin: no other site, no new windows, no plug-ins, no file
// access. Scripts asked for before the page has loaded wait for it (the first "/open_panel" comes
// right at start-up); after a failed load (or a module that cannot be loaded) they are dropped, as a
// page without `ga` would ignore them anyway. Their results are ignored.
//
// It observes "kRNVFeedbackManagerGAEvent" and "kRNVFeedbackManagerGAPageview" for as long as it
// lives.
//
// Threads: the GUI thread, except that a notification posted on another thread is handed over to
// the GUI thread before it touches anything.
class RNVAnalyticsPage : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPagePath = "/static/fbconv/quorvelradiomac_oas.html";
    // Scripts waiting for the first load beyond this many are dropped.
    static constexpr int kMaxPendingScripts = 64;

    // What the web engine is told through the environment, set while the process has one thread
    // (before its QApplication exists): the engine reads it when the first page is made.
    static void prepareProcess();

    // The page's https address for these settings. nullopt when no host is configured, and when the
    // scheme is not https or the host is not a plain host name (refused with one warning).
    static std::optional<QUrl> pageAddress(const AnalyticsServiceSettings& settings);
    // The page of the service settings (no web page when none is configured).
    static std::unique_ptr<RNVAnalyticsPage> createForApplication();

    // The page at that address (tests give a local one); none for nullopt.
    explicit RNVAnalyticsPage(std::optional<QUrl> address, QObject* parent = nullptr);
    ~RNVAnalyticsPage() override;

    // The one script builder: a call of `ga` whose arguments are JSON literals, so that no text
    // can end its string or the script early.
    static QString gaCall(const QJsonArray& arguments);
    static QString pageviewScript(const std::string& page);
    static QString eventScript(const std::string& category, const std::string& action, const std::string& label,
                               int value);

    void GATrackPageview(const std::string& page);
    void GATrackEventWithCategory(const std::string& category, const std::string& eventAction,
                                  const std::string& eventLabel, int eventValue);
    void receiveGAEventNotification(const platform::Notification& notification);
    void receiveGAPageviewNotification(const platform::Notification& notification);

    // Where the web engine's module is looked for: beside the program's libraries when installed,
    // else in the build tree.
    static std::string webModulePath();

    // nullptr when no address is configured (or the web module could not be loaded).
    QWebEnginePage* webPage() const;
    std::optional<QUrl> address() const { return m_address; }
    bool isLoaded() const { return m_state == LoadState::Loaded; }

signals:
    // A navigation away from the page's origin was refused.
    void navigationRefused(const QUrl& url);

private:
    enum class LoadState { Loading, Loaded, Failed };

    void runScript(const QString& script);
    void onLoadFinished(bool ok);
    void onNavigationRefused(const QUrl& url);
    // Runs on the GUI thread, now or posted there.
    void onGuiThread(std::function<void()> work);

    std::optional<QUrl> m_address;
    std::unique_ptr<RNVAnalyticsWeb> m_web;
    LoadState m_state = LoadState::Loading;
    QStringList m_pendingScripts;
    platform::NotificationCenter::Token m_eventObserver;
    platform::NotificationCenter::Token m_pageviewObserver;
};
