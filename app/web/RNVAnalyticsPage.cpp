#include "app/web/RNVAnalyticsPage.h"
#include "app/web/RNVAnalyticsWeb.h"
#include "app/look/RNVStringUtils.h"

#include "data/provider/ServiceSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "services/reports/RNVFeedbackManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibrary>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// Scripts are logged in place of running them; a long text is cut in the log only.
constexpr int kAnalyticsLogLimit = 2000;

// Where a URL leads, for a log line: no path, query or user.
QString analyticsOriginText(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toDisplayString();
}

std::string analyticsTextOf(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return {};
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The number's int value; out-of-range numbers stop at the ends of int.
int analyticsIntOf(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return 0;
    auto it = info.find(key);
    if (it == info.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(it->get<uint64_t>(), INT_MAX));
    if (it->is_number_integer())
        return static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), INT_MIN, INT_MAX));
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isnan(d)) return 0;
        return static_cast<int>(std::clamp(std::trunc(d), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return 0;
}

// The module's entry point, loaded once per process and never unloaded; nullptr (with one warning)
// when it cannot be loaded. GUI thread.
RNVAnalyticsWeb::Create analyticsWebModule() {
    static const RNVAnalyticsWeb::Create create = [] {
        // The engine's start-up hook asks for shared GL contexts. Said before the application
        // object exists, this would make a GL context (and map the GL driver) in every start; the
        // page draws nothing and its engine runs without a GPU, so it is said only here.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QLibrary module(QString::fromStdString(RNVAnalyticsPage::webModulePath()));
        module.setLoadHints(QLibrary::PreventUnloadHint);
        auto entry = reinterpret_cast<RNVAnalyticsWeb::Create>(module.resolve(RNVAnalyticsWeb::kCreateSymbol));
        if (!entry)
            platform::Log::warning("Analytics page: the web module did not load (%s); analytics are not sent",
                                   qUtf8Printable(module.errorString()));
        return entry;
    }();
    return create;
}

}  // namespace

void RNVAnalyticsPage::prepareProcess() {
    // The page never draws: the engine runs without a GPU process or a GL context.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --disable-gpu");
    // Chromium refuses to start its sandbox as root ("Running as root without --no-sandbox is not
    // supported") and the page then never loads. CI and containers run as root: only there is the
    // sandbox turned off; a user's program keeps it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

std::optional<QUrl> RNVAnalyticsPage::pageAddress(const AnalyticsServiceSettings& settings) {
    if (settings.host.empty()) return std::nullopt;
    const QString host = QString::fromStdString(settings.host);
    if (QString::fromStdString(settings.scheme).compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        platform::Log::warning("Analytics page: only https is used; the page at %s over \"%s\" is not loaded",
                               qUtf8Printable(host), settings.scheme.c_str());
        return std::nullopt;
    }
    const QUrl url(QStringLiteral("https://") + host + QLatin1String(kPagePath), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.path() != QLatin1String(kPagePath) ||
        url.hasQuery() || url.hasFragment()) {
        platform::Log::warning("Analytics page: \"%s\" is not a host name; the page is not loaded",
                               qUtf8Printable(host));
        return std::nullopt;
    }
    return url;
}

std::unique_ptr<RNVAnalyticsPage> RNVAnalyticsPage::createForApplication() {
    return std::make_unique<RNVAnalyticsPage>(pageAddress(AnalyticsServiceSettings::load()));
}

std::string RNVAnalyticsPage::webModulePath() {
    return (platform::Resources::modulesDirectory() / RNVAnalyticsWeb::kModuleFile).string();
}

QWebEnginePage* RNVAnalyticsPage::webPage() const { return m_web ? m_web->page() : nullptr; }

RNVAnalyticsPage::RNVAnalyticsPage(std::optional<QUrl> address, QObject* parent)
    : QObject(parent), m_address(std::move(address)) {
    if (m_address) {
        if (RNVAnalyticsWeb::Create create = analyticsWebModule()) {
            RNVAnalyticsWeb::Callbacks callbacks;
            callbacks.loadFinished = [this](bool ok) { onLoadFinished(ok); };
            callbacks.navigationRefused = [this](const QUrl& url) { onNavigationRefused(url); };
            m_web.reset(create(*m_address, std::move(callbacks)));
        } else {
            m_state = LoadState::Failed;
        }
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    m_eventObserver = center.addObserver(RNVFeedbackManager::kRNVFeedbackManagerGAEvent,
                                         [this](const platform::Notification& n) {
                                             onGuiThread([this, n] { receiveGAEventNotification(n); });
                                         });
    m_pageviewObserver = center.addObserver(RNVFeedbackManager::kRNVFeedbackManagerGAPageview,
                                            [this](const platform::Notification& n) {
                                                onGuiThread([this, n] { receiveGAPageviewNotification(n); });
                                            });
}

RNVAnalyticsPage::~RNVAnalyticsPage() {
    // First: a post on another thread may be delivering to us; this waits for it.
    m_eventObserver.reset();
    m_pageviewObserver.reset();
    m_web.reset();
}

void RNVAnalyticsPage::onGuiThread(std::function<void()> work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QString RNVAnalyticsPage::gaCall(const QJsonArray& arguments) {
    // The compact JSON array without its brackets is the argument list. Its texts are JSON string
    // literals; JavaScript reads them alike except for the two line separators, escaped here.
    // "</" is written "<\/" so that the script may also sit inside a script element.
    QString list = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    list = list.mid(1, list.size() - 2);
    list.replace(QChar(0x2028), QLatin1String("\\u2028"));
    list.replace(QChar(0x2029), QLatin1String("\\u2029"));
    list.replace(QLatin1String("</"), QLatin1String("<\\/"));
    return QStringLiteral("ga(") + list + QStringLiteral(");");
}

namespace {
// Texts reach the page with every "'" as '"', as the analytics reports have always read them; the
// JSON escaping of gaCall() is what keeps a text inside its argument.
QString analyticsText(const std::string& text) { return QString::fromStdString(replaceSingleQuote(text)); }
}  // namespace

QString RNVAnalyticsPage::pageviewScript(const std::string& page) {
    return gaCall({QStringLiteral("set"), QStringLiteral("page"), analyticsText(page)}) +
           gaCall({QStringLiteral("send"), QStringLiteral("pageview")});
}

QString RNVAnalyticsPage::eventScript(const std::string& category, const std::string& action,
                                      const std::string& label, int value) {
    return gaCall({QStringLiteral("send"), QStringLiteral("event"), analyticsText(category), analyticsText(action),
                   analyticsText(label), value});
}

void RNVAnalyticsPage::GATrackPageview(const std::string& page) { runScript(pageviewScript(page)); }

void RNVAnalyticsPage::GATrackEventWithCategory(const std::string& category, const std::string& eventAction,
                                                const std::string& eventLabel, int eventValue) {
    runScript(eventScript(category, eventAction, eventLabel, eventValue));
}

void RNVAnalyticsPage::receiveGAEventNotification(const platform::Notification& notification) {
    const nlohmann::json& info = notification.userInfo;
    GATrackEventWithCategory(analyticsTextOf(info, "category"), analyticsTextOf(info, "action"),
                             analyticsTextOf(info, "label"), analyticsIntOf(info, "value"));
}

void RNVAnalyticsPage::receiveGAPageviewNotification(const platform::Notification& notification) {
    GATrackPageview(analyticsTextOf(notification.userInfo, "page"));
}

void RNVAnalyticsPage::runScript(const QString& script) {
    if (!m_address) {
        const QString shown = script.size() > kAnalyticsLogLimit ? script.left(kAnalyticsLogLimit) + QStringLiteral("...")
                                                                  : script;
        platform::Log::info("Analytics (no page configured): %s", qUtf8Printable(shown));
        return;
    }
    switch (m_state) {
    case LoadState::Loaded:
        m_web->runJavaScript(script);
        break;
    case LoadState::Loading:
        if (m_pendingScripts.size() < kMaxPendingScripts) m_pendingScripts.append(script);
        break;
    case LoadState::Failed:
        break;
    }
}

void RNVAnalyticsPage::onLoadFinished(bool ok) {
    // Only the first load decides; later loads are the page's own, and scripts then run against
    // whatever it holds.
    if (m_state != LoadState::Loading) return;
    if (!ok) {
        platform::Log::warning("Analytics page: %s did not load; analytics are not sent",
                               qUtf8Printable(analyticsOriginText(*m_address)));
        m_state = LoadState::Failed;
        m_pendingScripts.clear();
        return;
    }
    m_state = LoadState::Loaded;
    const QStringList pending = std::exchange(m_pendingScripts, {});
    for (const QString& script : pending) m_web->runJavaScript(script);
}

void RNVAnalyticsPage::onNavigationRefused(const QUrl& url) {
    platform::Log::warning("Analytics page: navigation to %s refused", qUtf8Printable(analyticsOriginText(url)));
    emit navigationRefused(url);
}
