#include "data/provider/RNVDataProviderRefresh.h"

#include "data/extractors/JSONExtractor.h"
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <chrono>
#include <cstdlib>

using namespace RNVDataProviderKeys;
using platform::HttpFields;
using platform::HttpResponse;

namespace {

constexpr int64_t kRequestGuardSeconds = 120;
constexpr int64_t kDefaultIntervalSeconds = 12960;
// What of an answer goes to the log: enough to recognise it, never the whole catalogue.
constexpr std::size_t kLoggedBytes = 256;

// The leading decimal integer of a settings text; 0 when it does not start with one.
int64_t integerValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// |a - b| without overflow (exact in unsigned arithmetic).
uint64_t distance(int64_t a, int64_t b) {
    return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                 : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

// The start of an answer, fit for one log line.
std::string logExcerpt(const std::string& body) {
    std::string excerpt = body.substr(0, kLoggedBytes);
    for (char& c : excerpt)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return excerpt;
}

// Set when the program ends; read by every reading of a catalogue answer, on the main thread and
// on the refresh queue.
std::atomic<bool> g_refreshStopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

RNVDataProviderRefreshState::RNVDataProviderRefreshState()
    : now([] {
          return static_cast<int64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
      }),
      appVersion(QUORVEL_APP_VERSION),
      queue(platform::SerialQueue::create("com.quorvel.data_provider.refresh")) {}

void RNVDataProvider::stopRefresh() noexcept { g_refreshStopped.store(true, std::memory_order_relaxed); }

RNVDataProviderRefreshState& RNVDataProvider::refreshState() {
    std::call_once(m_refreshOnce, [this] { m_refresh = std::make_shared<RNVDataProviderRefreshState>(); });
    return *m_refresh;
}

std::shared_ptr<platform::HttpEngine> RNVDataProvider::catalogueEngine() {
    RNVDataProviderRefreshState& state = refreshState();
    std::lock_guard guard(state.mutex);
    if (!state.engine) {
        platform::HttpEngine::Options options;
        // Gzip is offered and undone by the HTTP layer; a hand-set "Accept-Encoding" would hand
        // back compressed bytes.
        for (const auto& [name, value] : m_headerFields)
            if (name != "Accept-Encoding") options.headerFields.emplace_back(name, value);
        options.bodyCap = state.bodyCap;
        state.engine = platform::HttpEngine::create(m_scheme + "://" + m_host, std::move(options));
    }
    return state.engine;
}

void RNVDataProvider::scheduleNWRequestsWithServerAppCodename(const std::string& codename) {
    RNVDataProviderRefreshState& state = refreshState();
    std::lock_guard guard(state.mutex);
    state.serverAppCodename = codename;
}

void RNVDataProvider::doNWRequestIfNeededWithServerAppCodename(const std::string& codename) {
    scheduleNWRequestsWithServerAppCodename(codename);
    doNWRequestIfNeeded();
}

std::optional<std::string> RNVDataProvider::serverAppCodename() const {
    RNVDataProviderRefreshState& state = const_cast<RNVDataProvider*>(this)->refreshState();
    std::lock_guard guard(state.mutex);
    return state.serverAppCodename;
}

std::shared_ptr<RNVDataProviderFeedBack> RNVDataProvider::feedBackDelegate() const {
    RNVDataProviderRefreshState& state = const_cast<RNVDataProvider*>(this)->refreshState();
    std::lock_guard guard(state.mutex);
    return state.feedBackDelegate.lock();
}

void RNVDataProvider::setFeedBackDelegate(std::weak_ptr<RNVDataProviderFeedBack> delegate) {
    RNVDataProviderRefreshState& state = refreshState();
    std::lock_guard guard(state.mutex);
    state.feedBackDelegate = std::move(delegate);
}

void RNVDataProvider::doNWRequestIfNeeded() {
    DatabaseController* db = dbController();
    // A catalogue that cannot be stored is not fetched; nor could the request time be kept, so
    // every check would fetch it again.
    if (!db || m_readOnly) return;
    // Unconfigured: there is nobody to ask.
    if (m_host.empty()) {
        platform::Log::debug("RNVDataProvider: no catalogue host configured; the catalogue is not refreshed");
        return;
    }
    RNVDataProviderRefreshState& state = refreshState();
    const int64_t now = state.now();
    const int64_t lastRequested = integerValue(db->settingWithKey(kLastRequested));
    const int64_t lastReceived = integerValue(db->settingWithKey(kLastReceived));
    // The distance, not the signed difference: a clock set back still waits.
    if (distance(now, lastRequested) < static_cast<uint64_t>(kRequestGuardSeconds)) return;
    int64_t interval = integerValue(db->settingWithKey(kTimeInterval));
    // 90 % of the interval, in integers so 3600 gives exactly 3240.
    interval = interval != 0 ? interval * 9 / 10 : kDefaultIntervalSeconds;
    if (interval > 0 && distance(now, lastReceived) < static_cast<uint64_t>(interval)) return;
    db->setSetting(kLastRequested, std::to_string(now));

    HttpFields query{{"timestamp", db->currentTimestamp()}};
    if (auto codename = serverAppCodename()) {
        query.emplace_back("app_codename", *codename);
        query.emplace_back("app_version", state.appVersion);
    }
    query.emplace_back("format", "json");
    platform::MainQueue::after(std::chrono::seconds(1),
                               [self = shared_from_this(), query = std::move(query)] { self->requestRadios(query); });
}

platform::Error RNVDataProvider::errorWithDescription(const std::optional<std::string>& description) {
    return platform::Error{"RNVDataProvider", 0, description.value_or("")};
}

platform::HttpRequest RNVDataProvider::requestBody(const std::string& path, const HttpFields& query,
                                                   std::function<void(const HttpResponse&)> onBody, OnError onError) {
    auto errorHandler = std::make_shared<OnError>(std::move(onError));
    if (m_host.empty()) {
        // No request is started without a host; the caller hears of it as of a failed one.
        platform::MainQueue::async([errorHandler] {
            if (*errorHandler) (*errorHandler)(HttpResponse{}, errorWithDescription("no catalogue host configured"));
        });
        return {};
    }
    auto engine = catalogueEngine();
    return engine->get(
        RNVDataProviderSettings::baseURLPath() + path, query,
        [onBody = std::move(onBody), errorHandler](const HttpResponse& response) {
            if (response.body.empty()) {
                if (*errorHandler) (*errorHandler)(response, errorWithDescription("Empty response!"));
                return;
            }
            onBody(response);
        },
        [errorHandler](const platform::Error& error, const HttpResponse& response) {
            if (*errorHandler) (*errorHandler)(response, error);
        });
}

platform::HttpRequest RNVDataProvider::performRequestWithPath(const std::string& path, const HttpFields& query,
                                                              OnSuccess onSuccess, OnError onError) {
    return requestBody(
        path, query,
        [onSuccess = std::move(onSuccess), onError](const HttpResponse& response) {
            JSONExtractor extractor;
            const bool loaded = extractor.loadFromString(response.body, &g_refreshStopped);
            if (g_refreshStopped.load()) return;  // the program ends
            if (!loaded) {
                if (onError) onError(response, errorWithDescription("Unexpected data!"));
                return;
            }
            if (onSuccess) onSuccess(extractor, response.fromCache);
        },
        onError);
}

platform::HttpRequest RNVDataProvider::performRequestWithPathOnSuccess_String(const std::string& path,
                                                                             const HttpFields& query,
                                                                             OnSuccessString onSuccess,
                                                                             OnError onError) {
    return requestBody(
        path, query,
        [onSuccess = std::move(onSuccess)](const HttpResponse& response) {
            if (onSuccess) onSuccess(response.body, response.fromCache);
        },
        std::move(onError));
}

void RNVDataProvider::requestRadios(HttpFields query) {
    std::weak_ptr<RNVDataProvider> weak = weak_from_this();
    requestBody(
        "radios/", query,
        [weak](const HttpResponse& response) {
            auto self = weak.lock();
            if (!self) return;
            platform::Log::info("RNVDataProvider: catalogue answer, status %ld, %zu bytes: %s", response.status,
                                response.body.size(), logExcerpt(response.body).c_str());
            // The provider stays alive for the background work.
            self->refreshState().queue->async([self, body = response.body] {
                self->receiveRadios(body);
                if (self->refreshState().ended) self->refreshState().ended();
            });
        },
        [weak](const HttpResponse&, const platform::Error& error) {
            platform::Log::warning("RNVDataProvider: catalogue request failed: %s", error.description.c_str());
            if (auto self = weak.lock(); self && self->refreshState().ended) self->refreshState().ended();
        });
}

void RNVDataProvider::receiveRadios(const std::string& body) {
    DatabaseController* db = dbController();
    if (!db || g_refreshStopped.load()) return;
    const auto start = std::chrono::steady_clock::now();
    JSONExtractor feed;
    const bool loaded = feed.loadFromString(body, &g_refreshStopped);
    // The program ends: nothing of the answer is written.
    if (g_refreshStopped.load()) return;
    // Without "objects" and its timestamp the answer is an error page or a wrong feed; writing it
    // would reset the stored timestamp and force a full download.
    if (!loaded || !feed.isCatalogueAnswer()) {
        platform::Log::warning("RNVDataProvider: %s", errorWithDescription("Unexpected data!").description.c_str());
        return;
    }
    // A failed write keeps last_received, so the next check asks again.
    const bool written = updateDBWithRadiosFrom(feed);
    // Whatever the write took of the disk in the log (all of it, when it ran out), given back.
    db->truncateWriteAheadLog();
    if (!written) return;
    if (auto delegate = feedBackDelegate())
        delegate->sendReportDataBaseUpdate(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    db->setSetting(kLastReceived, std::to_string(refreshState().now()));
}

bool RNVDataProvider::updateDBWithRadiosFrom(JSONExtractor& feed) {
    DatabaseController* db = dbController();
    if (!db) return false;
    std::vector<RNV::Data::Radio> radios;
    feed.extractRadios(radios);
    std::vector<RNV::Data::Radio> operations;
    feed.extractGlobalOperations(operations);
    const std::string timestamp = feed.extractTimestamp();
    // Only this queue writes the timestamp, so the comparison still holds at the write.
    bool written = true;
    if (timestamp != db->currentTimestamp()) {
        std::optional<std::string> stored;
        if (db->isTimestampSyncEnabled()) stored = timestamp;
        written = db->updateRadios(radios, stored);
    }
    // Operations on radios that were rolled back wait for the answer that brings them again.
    if (written) written = db->applyGlobalOperations(operations);
    platform::NotificationCenter::defaultCenter().post(kNewDataFromServer);
    return written;
}
