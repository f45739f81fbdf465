/*
 * Runs an HTTP server on a thread of its own and answers from a route table that tests can extend
 * at any time. A request goes from the library's catch-all route to dispatch, which picks the
 * handler, then through the wrapper made by recorded, which stores the request before the test's
 * handler answers. One mutex guards both the routes and the stored requests. start must come
 * before url, which needs the port it found, and the destructor stops and joins the thread.
 */
#include "tests/support/FixtureHttpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

FixtureHttpServer::FixtureHttpServer() {
    // Streaming handlers of slow or stalled streams keep their connection: allow many at once.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The library's own route table must not change while it serves, and tests add routes after
    // start: it gets one catch-all route per method that looks up our own table.
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch("GET", req, res); });
    m_server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch("POST", req, res); });
}

void FixtureHttpServer::dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res) {
    httplib::Server::Handler handler;
    {
        // The handler is copied out and called after the lock is released: recorded takes the same
        // non-recursive mutex, so a call in here would deadlock.
        std::lock_guard lock(m_mutex);
        for (const auto& route : m_routes) {
            if (route.method == method && route.pattern->matchesWhole(req.path)) {
                handler = route.handler;
                break;
            }
        }
    }
    if (!handler) {
        res.status = 404;
        return;
    }
    handler(req, res);
}

FixtureHttpServer::~FixtureHttpServer() { stop(); }

httplib::Server::Handler FixtureHttpServer::recorded(httplib::Server::Handler handler) {
    // Recorded before the handler runs, so a test that got its answer finds the request here.
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(m_mutex);
            std::string query;
            // The parameters come sorted by key, so ?b=2&a=1 is stored as a=1&b=2. Values are not
            // encoded again.
            for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
            m_requests.push_back({req.method, req.path, query, req.body, req.headers});
        }
        handler(req, res);
    };
}

void FixtureHttpServer::get(const std::string& pathPattern, httplib::Server::Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes.push_back({"GET", std::make_shared<platform::Regex>(pathPattern), recorded(std::move(handler))});
}

void FixtureHttpServer::post(const std::string& pathPattern, httplib::Server::Handler handler) {
    std::lock_guard lock(m_mutex);
    m_routes.push_back({"POST", std::make_shared<platform::Regex>(pathPattern), recorded(std::move(handler))});
}

// The path is handed to get as a pattern, so characters with a meaning in regular expressions keep
// it.
void FixtureHttpServer::serve(const std::string& path, std::string body, std::string contentType, int status) {
    get(path, [body = std::move(body), contentType = std::move(contentType), status](
                           const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

int FixtureHttpServer::start(const std::string& host) {
    if (m_port) return m_port;
    m_host = host;
    m_port = m_server.bind_to_any_port(m_host);
    if (m_port <= 0) throw std::runtime_error("fixture server: cannot bind");
    // Binding came first, so the port is known before the thread exists. The loop below waits
    // until the library reports that it runs, so a request sent right after start is answered.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_port;
}

void FixtureHttpServer::stop() {
    // Set before the join, which waits for the workers: a streaming handler that loops until this
    // flag would otherwise hold it up. After a first stop the thread is no longer joinable, so the
    // destructor may follow an explicit stop.
    m_stopping = true;
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

std::string FixtureHttpServer::url(const std::string& path) const {
    return "http://" + m_host + ":" + std::to_string(m_port) + path;
}

std::vector<FixtureHttpServer::Request> FixtureHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FixtureHttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& r : m_requests) n += r.path == path;
    return n;
}

int refusedPort() {
    // Bind a port, then close it without listening: for a while nothing else takes it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, which getsockname then reads back.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace testsupport
