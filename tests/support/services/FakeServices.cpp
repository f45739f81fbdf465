/*
 * Answers every GET and POST through one handler, which records the request, picks the set answer
 * or a fixture file, applies the delay or failure, and hands the bytes to the server library. One
 * mutex guards the answers, the recorded requests, the release counter and the stop flag, since
 * tests change them while worker threads read them. Waiting workers sleep on one condition
 * variable and are woken by a release or by stopping.
 */
#include "tests/support/services/FakeServices.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
struct Route {
    const char* prefix;
    const char* folder;
};
// First match wins: the podcasts service lives directly under "/api/".
constexpr Route kRoutes[] = {
    {"/api/v1/pelmar/", "pelmar/"},
    {"/api/v1/tops/", "charts/"},
    {"/api/v1/detail/", "charts/"},
    {"/api/", "podcasts/"},
};

// A plain substring test: quality values are not read, so "gzip;q=0" counts as accepting.
bool acceptsGzip(const httplib::Request& req) {
    auto value = req.get_header_value("Accept-Encoding");
    return value.find("gzip") != std::string::npos;
}
}  // namespace

FakeServices::FakeServices() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    m_server.get(R"(/.*)", handler);
    m_server.post(R"(/.*)", handler);
    // One request per connection: an idle kept-alive connection would hold stop() for seconds.
    m_server.raw().set_keep_alive_max_count(1);
}

FakeServices::~FakeServices() { stop(); }

int FakeServices::start() { return m_server.start(); }

// The flag is set and the waiters woken before the server is stopped, otherwise a hanging answer
// would still occupy its worker. The flag is not reset, so later delays and hangs end at once.
void FakeServices::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server.stop();
}

void FakeServices::setAnswer(const std::string& path, Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
}

void FakeServices::clearAnswer(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_answers.erase(path);
}

// A counter rather than a flag, so that a release ends only the waits of requests that have
// already arrived. A request that arrived at count 3 wakes when it becomes 4; the next one takes 4
// and hangs until 5.
void FakeServices::releaseHangs() {
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
    }
    m_wake.notify_all();
}

std::vector<FakeServices::Request> FakeServices::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FakeServices::Request> FakeServices::requestsTo(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<Request> out;
    for (const auto& r : m_requests)
        if (r.path == path) out.push_back(r);
    return out;
}

std::string FakeServices::fixturesFolder() { return QUORVEL_SERVICES_FIXTURES; }

std::string FakeServices::fixture(const std::string& relativePath) {
    std::ifstream in(fixturesFolder() + "/" + relativePath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Maps "/api/v1/tops/abc/" to "charts/abc.json" and "/api/abc.json" to "podcasts/abc.json". The
// first matching prefix decides, with no fall back to a later route.
std::optional<std::string> FakeServices::fixtureForPath(const std::string& path) const {
    for (const auto& route : kRoutes) {
        std::string_view prefix(route.prefix);
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = path.substr(prefix.size());
        if (!name.empty() && name.back() == '/') name.pop_back();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) name.resize(name.size() - 5);
        if (name.empty()) return std::nullopt;
        // Without slashes and dots the name stays inside the route's folder. This also turns down
        // an unknown "/api/v1/other/x", which reaches the last route as "v1/other/x".
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return std::nullopt;
        std::ifstream in(fixturesFolder() + "/" + route.folder + name + ".json", std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    return std::nullopt;
}

bool FakeServices::waitForRelease(uint64_t generation) {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_stopping || m_releases != generation; });
    return !m_stopping;
}

// True when the whole delay has passed, false when the server is stopping. A release wakes this
// wait too, but the condition sends it back to sleep.
bool FakeServices::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, delay, [&] { return m_stopping; });
}

void FakeServices::handle(const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    uint64_t generation = 0;
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        // The library's path has no query, so the raw text comes from the target: "/api/x?a=1"
        // records "a=1".
        auto q = req.target.find('?');
        m_requests.push_back({req.method, req.path, q == std::string::npos ? "" : req.target.substr(q + 1), req.body,
                              req.headers});
        // Read under the same lock that records the request: a test that sees the request in
        // requests() and then calls releaseHangs() is sure to release it.
        generation = m_releases;
        if (auto it = m_answers.find(req.path); it != m_answers.end()) {
            // A copy, so the lock is not held while waiting and a later setAnswer() does not
            // change an answer under way.
            answer = it->second;
            found = true;
        }
    }
    // A set answer without a body borrows the fixture, or an empty body when there is none; only a
    // path with neither gets the 404.
    if (!found || !answer.body) {
        auto body = fixtureForPath(req.path);
        if (!body && !found) {
            res.status = 404;
            res.set_content("Not found", "text/plain");
            return;
        }
        answer.body = body.value_or("");
    }
    if (answer.delay.count() > 0 && !pause(answer.delay)) return;
    if (answer.failure == Failure::Hang && !waitForRelease(generation)) return;

    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    std::string bytes = *answer.body;
    // Compressed whatever the request accepts. The cut stream's own size is announced, so the HTTP
    // response is complete and only decompression fails.
    if (answer.failure == Failure::TruncatedGzip) {
        bytes = gzip(bytes).substr(0, answer.keepBytes);
        res.set_header("Content-Encoding", "gzip");
    } else if (answer.gzipWhenAsked && acceptsGzip(req) && !bytes.empty()) {
        bytes = gzip(bytes);
        res.set_header("Content-Encoding", "gzip");
    }
    // An empty body has nothing to cut or stall; only Drop goes on, because it must still break
    // the connection.
    if (bytes.empty() && answer.failure != Failure::Drop) return;

    // Sent through a provider of known length so that the server library never compresses it again.
    auto length = bytes.size();
    auto failure = answer.failure;
    auto keep = std::min(answer.keepBytes, length);
    if (failure == Failure::Drop) keep = 0;
    bool cuts = failure == Failure::Truncate || failure == Failure::Drop || failure == Failure::Stall;
    res.set_content_provider(
        std::max<std::size_t>(length, 1), answer.contentType,
        [this, bytes = std::move(bytes), cuts, keep, failure, generation](size_t offset, size_t size,
                                                                          httplib::DataSink& sink) {
            // The library calls this again with a growing offset until the announced length is
            // reached. A 100-byte body truncated at 10 announces 100, writes 10 on the first call
            // and fails on the next. If keepBytes covers the whole body, nothing is cut and a
            // stall does not wait.
            size_t end = cuts ? keep : bytes.size();
            if (offset < end) {
                size_t n = std::min(size, end - offset);
                return sink.write(bytes.data() + offset, n);
            }
            if (failure == Failure::Stall) waitForRelease(generation);
            return false;  // closes the connection before the announced length
        });
}

std::string FakeServices::gzip(const std::string& bytes) {
    // 15 is zlib's largest window, and adding 16 selects the gzip wrapper instead of zlib's own.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The single deflate call below must finish in one go, so the buffer is sized for the worst
    // case.
    std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string FakeServices::gunzip(const std::string& bytes) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    // Input that runs out early makes inflate report Z_BUF_ERROR, which ends the loop and leads to
    // the exception. Empty input takes the same way.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("inflate: truncated or corrupt");
    return out;
}

}  // namespace testsupport
