#include "platform/net/HttpEngine.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpCache.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

namespace net_detail {

struct Callbacks {
    HttpEngine::Completion completion;
    HttpEngine::ErrorHandler onError;
};

// One request from its start to its last callback.
// Threads: made on the caller's thread. `callbacks` (under `mutex`) is read on the delivery
// queue and cleared there after the last callback, or by a cancel on any thread; `cancelled` is
// set by a cancel and read by the worker. Everything else is fixed once made.
struct HttpCall {
    uint64_t engineId = 0;
    std::string url;
    std::function<void(Task)> deliver;
    Log::Gate logGate = nullptr;  // of the thread that started it: its lines follow the caller's switch
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::shared_ptr<const Callbacks> callbacks;

    // Copies the callbacks, or takes them for the last delivery.
    std::shared_ptr<const Callbacks> get(bool take) {
        std::lock_guard lock(mutex);
        return take ? std::move(callbacks) : callbacks;
    }
    // Drops the callbacks on the calling thread; no callback starts afterwards.
    void cancel() {
        std::shared_ptr<const Callbacks> dropped;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            dropped = std::move(callbacks);
        }
    }
};

// The transfer of one request. Threads: the worker thread only, once handed over.
struct Transfer {
    std::shared_ptr<HttpCall> call;
    std::shared_ptr<HttpEngine::Cache> cache;  // null when the engine has no cache
    std::string method;
    std::string requestBody;
    std::vector<std::string> headerLines;
    HttpEngine::Options limits;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpFields responseHeaders;
    std::string responseBody;
    bool capExceeded = false;
    bool cachedAnswerGiven = false;
    char errorText[CURL_ERROR_SIZE] = {};

    // The answer's content encoding is undone here rather than by libcurl, which takes a gzip
    // stream cut short for a complete answer.
    enum class Coding { Unknown, Identity, Inflate, Unsupported };
    Coding coding = Coding::Unknown;
    bool inflating = false;  // a compressed stream is open and not yet at its end
    bool decodeFailed = false;
    bool rawDeflateTried = false;
    z_stream zlib{};

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
        if (coding == Coding::Inflate) inflateEnd(&zlib);
    }
};

namespace {

std::string trim(std::string_view text) {
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A web URL that names no host: "https:///api/", "http://user@:80/", or "https:/api/" (an engine
// whose base URL is "https://", a service whose host is not configured; libcurl would take "api"
// for the host). Other schemes are refused by libcurl as they are.
bool namesNoHost(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos ||
        !(equalsIgnoringCase(url.substr(0, colon), "http") || equalsIgnoringCase(url.substr(0, colon), "https")))
        return false;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return true;
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority.empty() || authority.front() == ':';
}

bool append(Transfer& t, const char* data, size_t n) {
    if (t.responseBody.size() + n > t.limits.bodyCap) {
        t.capExceeded = true;
        return false;
    }
    t.responseBody.append(data, n);
    return true;
}

Transfer::Coding codingOf(const Transfer& t) {
    std::string value;
    for (const auto& [name, v] : t.responseHeaders)
        if (equalsIgnoringCase(name, "Content-Encoding")) value = v;
    if (value.empty() || equalsIgnoringCase(value, "identity")) return Transfer::Coding::Identity;
    if (equalsIgnoringCase(value, "gzip") || equalsIgnoringCase(value, "x-gzip") || equalsIgnoringCase(value, "deflate"))
        return Transfer::Coding::Inflate;
    return Transfer::Coding::Unsupported;
}

bool inflateSome(Transfer& t, const char* data, size_t n) {
    t.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    t.zlib.avail_in = static_cast<uInt>(n);
    char out[16384];
    while (t.zlib.avail_in > 0) {
        if (!t.inflating) {
            // Several gzip members follow one another.
            inflateReset(&t.zlib);
            t.inflating = true;
        }
        t.zlib.next_out = reinterpret_cast<Bytef*>(out);
        t.zlib.avail_out = sizeof out;
        int rc = inflate(&t.zlib, Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR && !t.rawDeflateTried && t.zlib.total_out == 0 && t.responseBody.empty()) {
            // "deflate" sent without its zlib wrapper: start again as a raw stream.
            t.rawDeflateTried = true;
            inflateReset2(&t.zlib, -MAX_WBITS);
            t.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            t.zlib.avail_in = static_cast<uInt>(n);
            continue;
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
        if (!append(t, out, sizeof out - t.zlib.avail_out)) return false;
        if (rc == Z_STREAM_END) t.inflating = false;
        if (rc == Z_BUF_ERROR && t.zlib.avail_out != 0) return false;
    }
    return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->coding == Transfer::Coding::Unknown) {
        t->coding = codingOf(*t);
        if (t->coding == Transfer::Coding::Inflate && inflateInit2(&t->zlib, MAX_WBITS + 32) != Z_OK)
            t->coding = Transfer::Coding::Unsupported;
    }
    bool ok = false;
    switch (t->coding) {
        case Transfer::Coding::Identity:
            ok = append(*t, data, n);
            break;
        case Transfer::Coding::Inflate:
            ok = inflateSome(*t, data, n);
            break;
        default:
            break;
    }
    if (!ok && !t->capExceeded) t->decodeFailed = true;
    return ok ? n : 0;  // 0 ends the transfer with CURLE_WRITE_ERROR
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (after a redirect or an interim answer): keep only the last one's.
        t->responseHeaders.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return n;
}

// The worker thread shared by every engine: one libcurl multi handle. It starts with the first
// transfer (libcurl's set-up of the TLS library weighs a few megabytes, which a program that never
// asks a host for anything should not carry) and lives until the process exits, when it drops its
// transfers and ends before the TLS library's own exit handler runs.
//
// Threads: submit, cancel, forget and wake run on any thread and touch `m_mutex`, `m_starting`,
// `m_live`, `m_stopping` and the multi handle's wake-up (safe from any thread); the worker
// thread alone touches `m_running` and the transfers.
class Worker {
public:
    static Worker& shared() {
        static Worker* worker = new Worker();  // never destroyed: its thread may outlive main()
        return *worker;
    }

    void ensureStarted() {
        std::call_once(m_started, [this] { start(); });
    }

    void submit(std::shared_ptr<Transfer> transfer) {
        ensureStarted();
        {
            std::lock_guard lock(m_mutex);
            // Replaces an entry left by a dead call at the same address whose last delivery never ran.
            m_live.insert_or_assign(transfer->call.get(), transfer->call);
            m_starting.push_back(std::move(transfer));
        }
        wake();
    }

    // Cancels every live call the predicate picks.
    template <typename Predicate>
    void cancel(Predicate picks) {
        std::vector<std::shared_ptr<HttpCall>> chosen;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_live.begin(); it != m_live.end();) {
                auto call = it->second.lock();
                if (!call) {
                    it = m_live.erase(it);
                } else if (picks(*call)) {
                    chosen.push_back(std::move(call));
                    it = m_live.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Outside the lock: dropping callbacks may run any destructor.
        for (auto& call : chosen) call->cancel();
        if (!chosen.empty()) wake();
    }

    void cancel(HttpCall* target) {
        cancel([target](const HttpCall& call) { return &call == target; });
    }

    // The last callback of the call has been delivered.
    void forget(HttpCall* call) {
        std::lock_guard lock(m_mutex);
        m_live.erase(call);
    }

    // A call whose URL names no host (a service whose host is not configured) reaches nobody: it
    // fails as libcurl would fail it, without a transfer. It can be cancelled like any other.
    void refuse(const std::shared_ptr<HttpCall>& call) {
        {
            std::lock_guard lock(m_mutex);
            m_live.insert_or_assign(call.get(), call);
        }
        HttpResponse response;
        response.url = call->url;
        fail(call, Error{HttpEngine::kNetworkErrorDomain, CURLE_URL_MALFORMAT, "No host part in the URL"},
             std::move(response));
    }

private:
    Worker() = default;

    void start() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        CURLM* multi = curl_multi_init();
        {
            std::lock_guard lock(m_mutex);
            m_multi = multi;
        }
        m_thread = std::thread([this] { run(); });
        // Registered after libcurl set up the TLS library, so it runs before that library's own
        // exit handler tears down what a running transfer still uses.
        std::atexit([] { Worker::shared().stop(); });
    }

    void wake() {
        std::lock_guard lock(m_mutex);
        if (m_multi) curl_multi_wakeup(m_multi);
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    }

    void run() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> starting;
            {
                std::lock_guard lock(m_mutex);
                starting.swap(m_starting);
                if (m_stopping) break;
            }
            for (auto& transfer : starting) begin(std::move(transfer));
            for (auto it = m_running.begin(); it != m_running.end();) {
                if (it->second->call->cancelled) {
                    curl_multi_remove_handle(m_multi, it->first);
                    it = m_running.erase(it);
                } else {
                    ++it;
                }
            }
            int active = 0;
            curl_multi_perform(m_multi, &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = m_running.find(message->easy_handle);
                if (it == m_running.end()) continue;
                auto transfer = std::move(it->second);
                m_running.erase(it);
                curl_multi_remove_handle(m_multi, transfer->easy);
                finish(*transfer, message->data.result);
            }
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
        for (auto& [easy, transfer] : m_running) curl_multi_remove_handle(m_multi, easy);
        m_running.clear();
        std::lock_guard lock(m_mutex);
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }

    static void post(const std::shared_ptr<HttpCall>& call, bool last, std::function<void(const Callbacks&)> action) {
        call->deliver([call, last, action = std::move(action)] {
            auto callbacks = call->get(last);
            if (last) Worker::shared().forget(call.get());
            if (callbacks) action(*callbacks);
        });
    }

    static void fail(const std::shared_ptr<HttpCall>& call, Error error, HttpResponse response) {
        post(call, true, [error = std::move(error), response = std::move(response)](const Callbacks& c) {
            if (c.onError) c.onError(error, response);
        });
    }

    static void succeed(const std::shared_ptr<HttpCall>& call, bool last, HttpResponse response) {
        post(call, last, [response = std::move(response)](const Callbacks& c) {
            if (c.completion) c.completion(response);
        });
    }

    void begin(std::shared_ptr<Transfer> t) {
        if (t->call->cancelled) return;
        HttpResponse failed;
        failed.url = t->call->url;
        auto url = Url::parse(t->call->url);
        if (!url) {
            fail(t->call, Error{HttpEngine::kNetworkErrorDomain, CURLE_URL_MALFORMAT, "Malformed URL"}, failed);
            return;
        }
        if (!url->isHttp()) {
            fail(t->call, Error{HttpEngine::kNetworkErrorDomain, CURLE_UNSUPPORTED_PROTOCOL, "Unsupported URL"},
                 failed);
            return;
        }
        if (t->cache && t->method == "GET") {
            if (auto cached = t->cache->lookup(t->call->url)) {
                cached->fromCache = true;
                succeed(t->call, false, std::move(*cached));
                t->cachedAnswerGiven = true;
            }
        }
        t->easy = curl_easy_init();
        if (!t->easy) {
            failed.fromCache = t->cachedAnswerGiven;
            fail(t->call, Error{HttpEngine::kNetworkErrorDomain, CURLE_FAILED_INIT, "Cannot start a transfer"}, failed);
            return;
        }
        CURL* e = t->easy;
        const auto& o = t->limits;
        curl_easy_setopt(e, CURLOPT_URL, t->call->url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.maxRedirects);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, o.lowSpeedLimit);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.lowSpeedTime.count()));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(o.totalTimeout).count()));
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.bodyCap));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // Offered through libcurl (never as a hand-set field); decoded in onBody.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        for (const auto& line : t->headerLines) t->headerList = curl_slist_append(t->headerList, line.c_str());
        if (t->method == "POST") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->requestBody.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, t->requestBody.c_str());
            // No "Expect: 100-continue" round trip before the body.
            t->headerList = curl_slist_append(t->headerList, "Expect:");
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
        if (curl_multi_add_handle(m_multi, e) != CURLM_OK) {
            failed.fromCache = t->cachedAnswerGiven;
            fail(t->call, Error{HttpEngine::kNetworkErrorDomain, CURLE_FAILED_INIT, "Cannot start a transfer"}, failed);
            return;
        }
        m_running.emplace(e, std::move(t));
    }

    static void finish(Transfer& t, CURLcode result) {
        Log::GateScope gate(t.call->logGate);
        HttpResponse response;
        response.url = t.call->url;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response.status);
        response.headers = std::move(t.responseHeaders);
        if (result == CURLE_OK && t.inflating) {
            result = CURLE_BAD_CONTENT_ENCODING;
            std::snprintf(t.errorText, sizeof t.errorText, "Compressed answer cut short");
        }
        if (result != CURLE_OK) {
            Error error{HttpEngine::kNetworkErrorDomain, result, t.errorText[0] ? t.errorText : curl_easy_strerror(result)};
            if (t.capExceeded || result == CURLE_FILESIZE_EXCEEDED) {
                error.code = CURLE_FILESIZE_EXCEEDED;
                error.description = "Answer larger than " + std::to_string(t.limits.bodyCap) + " bytes";
                // The query may carry tokens: only the address up to it is logged.
                const auto& url = t.call->url;
                Log::warning("Answer of %s refused: larger than %zu bytes", url.substr(0, url.find('?')).c_str(),
                             t.limits.bodyCap);
            } else if (t.decodeFailed) {
                error.code = CURLE_BAD_CONTENT_ENCODING;
                error.description = t.coding == Transfer::Coding::Unsupported ? "Unsupported content encoding"
                                                                              : "Compressed answer is damaged";
            }
            response.fromCache = t.cachedAnswerGiven;
            fail(t.call, std::move(error), std::move(response));
            return;
        }
        response.body = std::move(t.responseBody);
        if (response.status < 200 || response.status > 299) {
            Error error{HttpEngine::kHttpErrorDomain, response.status, "HTTP status " + std::to_string(response.status)};
            response.fromCache = t.cachedAnswerGiven;
            fail(t.call, std::move(error), std::move(response));
            return;
        }
        if (t.cache && t.method == "GET") t.cache->store(response);
        succeed(t.call, true, std::move(response));
    }

    std::once_flag m_started;
    CURLM* m_multi = nullptr;
    std::thread m_thread;
    bool m_stopping = false;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Transfer>> m_starting;
    std::unordered_map<HttpCall*, std::weak_ptr<HttpCall>> m_live;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_running;
};

std::atomic<uint64_t> g_nextEngineId{1};

}  // namespace
}  // namespace net_detail

using net_detail::HttpCall;
using net_detail::Worker;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (net_detail::equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::optional<nlohmann::json> HttpResponse::json(const JsonReadOptions& options) const {
    std::string why;
    auto parsed = readJson(body, options, &why);
    if (!parsed && !body.empty()) {
        // The query may carry tokens: only the address up to it is logged.
        Log::warning("Answer of %s refused: %s", url.substr(0, url.find('?')).c_str(), why.c_str());
    }
    return parsed;
}

bool HttpRequest::isPending() const {
    auto call = m_call.lock();
    return call && call->get(false) != nullptr;
}

void HttpRequest::cancel() const {
    if (auto call = m_call.lock()) Worker::shared().cancel(call.get());
}

std::shared_ptr<HttpEngine> HttpEngine::create(std::string baseUrl, Options options) {
    return std::shared_ptr<HttpEngine>(new HttpEngine(std::move(baseUrl), std::move(options)));
}

HttpEngine::HttpEngine(std::string baseUrl, Options options)
    : m_baseUrl(std::move(baseUrl)), m_options(std::move(options)), m_id(net_detail::g_nextEngineId++) {
    if (m_options.cache)
        m_cache = std::make_shared<Cache>(m_options.cacheFolder, m_options.memoryCacheBytes, m_options.diskCacheBytes);
    Worker::shared();
}

HttpEngine::~HttpEngine() { cancelAllRequests(); }

void HttpEngine::prepareProcess() { Worker::shared().ensureStarted(); }

void HttpEngine::cancelAllRequests() {
    auto id = m_id;
    Worker::shared().cancel([id](const HttpCall& call) { return call.engineId == id; });
}

std::string HttpEngine::urlFor(std::string_view path, const HttpFields& query) const {
    std::string url = m_baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url += '/';
    url += path;
    bool first = url.find('?') == std::string::npos;
    for (const auto& [name, value] : query) {
        url += first ? '?' : '&';
        first = false;
        url += Url::escape(name);
        url += '=';
        url += Url::escape(value);
    }
    return url;
}

HttpRequest HttpEngine::get(std::string_view path, const HttpFields& query, Completion completion,
                            ErrorHandler onError) {
    return start("GET", urlFor(path, query), {}, {}, std::move(completion), std::move(onError));
}

HttpRequest HttpEngine::post(std::string_view path, const nlohmann::json& body, Completion completion,
                             ErrorHandler onError) {
    return start("POST", urlFor(path), body.dump(), {"Content-Type: application/json"}, std::move(completion),
                 std::move(onError));
}

HttpRequest HttpEngine::getUrl(std::string_view url, Completion completion, ErrorHandler onError) {
    return start("GET", std::string(url), {}, {}, std::move(completion), std::move(onError));
}

HttpRequest HttpEngine::start(std::string method, std::string url, std::string body,
                              std::vector<std::string> extraHeaders, Completion completion, ErrorHandler onError) {
    auto call = std::make_shared<HttpCall>();
    call->engineId = m_id;
    call->url = url;
    call->callbacks = std::make_shared<const net_detail::Callbacks>(
        net_detail::Callbacks{std::move(completion), std::move(onError)});
    if (auto queue = m_options.queue)
        call->deliver = [queue](Task task) { queue->async(std::move(task)); };
    else
        call->deliver = [](Task task) { MainQueue::async(std::move(task)); };
    call->logGate = Log::threadGate();
    if (call->logGate) {
        // The answer's handlers (and HttpResponse::json's refusals) log under the caller's switch.
        call->deliver = [deliver = std::move(call->deliver), gate = call->logGate](Task task) {
            deliver([gate, task = std::move(task)] {
                Log::GateScope scope(gate);
                task();
            });
        };
    }

    auto transfer = std::make_shared<net_detail::Transfer>();
    transfer->call = call;
    transfer->cache = m_cache;
    transfer->method = std::move(method);
    transfer->requestBody = std::move(body);
    transfer->limits = m_options;
    for (const auto& [name, value] : m_options.headerFields) {
        // A hand-set Accept-Encoding would make libcurl hand back the compressed bytes.
        if (net_detail::equalsIgnoringCase(name, "Accept-Encoding")) continue;
        transfer->headerLines.push_back(name + ": " + value);
    }
    for (auto& line : extraHeaders) transfer->headerLines.push_back(std::move(line));
    HttpRequest handle(call, std::move(url));
    if (net_detail::namesNoHost(call->url))
        Worker::shared().refuse(call);
    else
        Worker::shared().submit(std::move(transfer));
    return handle;
}

void HttpEngine::cancelRequestsContaining(std::string_view text) {
    std::string needle(text);
    Worker::shared().cancel([&needle](const HttpCall& call) { return call.url.find(needle) != std::string::npos; });
}

std::string HttpEngine::defaultCacheFolder(std::string_view name) {
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.cache";
    }
    return base + "/quorvel/" + std::string(name);
}

}  // namespace platform
