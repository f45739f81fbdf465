// The analytics page's web engine, built as the module the program loads on demand; it links the
// web engine and Qt only.
#include "app/web/RNVAnalyticsWeb.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <memory>
#include <utility>

namespace {

int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1);
}

// Scheme, host and effective port must all match: http and https on one host are different
// origins, and so is a subdomain.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, QUrl address, std::function<void(const QUrl&)> refused)
        : QWebEnginePage(profile), m_address(std::move(address)), m_refused(std::move(refused)) {}

protected:
    // The engine also asks here for the first load, which passes because it goes to m_address
    // itself. The main-frame flag is ignored, so a frame inside the page is held to the same
    // origin.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (sameOrigin(url, m_address)) return true;
        if (m_refused) m_refused(url);
        return false;
    }
    // With no page returned, the engine drops the request for a new window.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    QUrl m_address;
    std::function<void(const QUrl&)> m_refused;
};

class AnalyticsWeb final : public RNVAnalyticsWeb {
public:
    AnalyticsWeb(const QUrl& address, Callbacks callbacks) : m_callbacks(std::move(callbacks)) {
        // A stored profile keeps the page's cookies (its visitor id) from run to run.
        m_profile = std::make_unique<QWebEngineProfile>(QStringLiteral("analytics"));
        m_page = std::make_unique<Page>(m_profile.get(), address, m_callbacks.navigationRefused);
        QWebEngineSettings* settings = m_page->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        // The lambda holds a bare this, which is sound because the connection ends with m_page,
        // owned by this object.
        QObject::connect(m_page.get(), &QWebEnginePage::loadFinished, [this](bool ok) {
            if (m_callbacks.loadFinished) m_callbacks.loadFinished(ok);
        });
        // Loading comes last, so the settings and the loadFinished connection are in place before
        // the first result.
        m_page->load(address);
    }
    // The page must go before its profile (the members' order says so).
    ~AnalyticsWeb() override = default;

    QWebEnginePage* page() override { return m_page.get(); }
    void runJavaScript(const QString& script) override { m_page->runJavaScript(script); }

private:
    // Declared first and so destroyed last: the page's signal handler reads it.
    Callbacks m_callbacks;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<Page> m_page;
};

}  // namespace

// C linkage keeps the name unmangled, so it must equal kCreateSymbol. The loader casts the symbol
// to Create unchecked, so both signatures must change together. The caller owns the returned
// object.
extern "C" __attribute__((visibility("default"))) RNVAnalyticsWeb* quorvelCreateAnalyticsWeb(
    const QUrl& address, RNVAnalyticsWeb::Callbacks callbacks) {
    return new AnalyticsWeb(address, std::move(callbacks));
}
