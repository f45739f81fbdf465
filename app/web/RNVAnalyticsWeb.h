#pragma once

// The web-engine side of the analytics page. It lives in a module of its own
// (libquorvel_analytics_web.so) that the program loads only when an analytics page is configured:
// linking the web engine would map it, with its shared GL context and the GL driver behind it,
// into every start.
#include <QString>
#include <QUrl>

#include <functional>

class QWebEnginePage;

// One hidden page (a QWebEnginePage without a view) at one address, kept on that address's origin:
// no other site, no new windows, no plug-ins, no file access.
// Threads: the GUI thread only; the callbacks come on it.
class RNVAnalyticsWeb {
public:
    struct Callbacks {
        std::function<void(bool ok)> loadFinished;        // each load of the page
        std::function<void(const QUrl&)> navigationRefused;  // a navigation off the origin was refused
    };

    virtual ~RNVAnalyticsWeb() = default;
    virtual QWebEnginePage* page() = 0;
    // Runs a script in the page; its result is ignored.
    virtual void runJavaScript(const QString& script) = 0;

    // The module's one entry point: starts loading the page at the address.
    using Create = RNVAnalyticsWeb* (*)(const QUrl& address, Callbacks callbacks);
    static constexpr const char* kCreateSymbol = "quorvelCreateAnalyticsWeb";
    static constexpr const char* kModuleFile = "libquorvel_analytics_web.so";
};
