#pragma once

#include "platform/foundation/Regex.h"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// An HTTP server inside the test process, on 127.0.0.1 and an ephemeral port. Routes (regular
// expressions matching the whole path; the first one added that matches answers) are added before
// or after start; every request to a route is recorded for the test to check (query values as the
// server decoded them). Other paths answer 404.
//
// Threads: routes run on the server's worker threads; the rest may be called from any thread.
class FixtureHttpServer {
public:
    struct Request {
        std::string method, path, query, body;
        httplib::Headers headers;
    };

    FixtureHttpServer();
    ~FixtureHttpServer();  // stops the server

    void get(const std::string& pathPattern, httplib::Server::Handler handler);
    void post(const std::string& pathPattern, httplib::Server::Handler handler);
    // Serves a fixed body with a content type (and status) at a path.
    void serve(const std::string& path, std::string body, std::string contentType = "text/plain", int status = 200);

    // Starts listening (on 127.0.0.1, or on an address of a test's own network namespace); returns
    // the port.
    int start(const std::string& host = "127.0.0.1");
    void stop();
    int port() const { return m_port; }
    // "http://<host>:<port>" followed by the path.
    std::string url(const std::string& path = "/") const;

    std::vector<Request> requests() const;
    std::size_t requestCount(const std::string& path) const;

    // Set when the server is stopping: streaming handlers end their loops on it.
    bool stopping() const { return m_stopping.load(); }

    httplib::Server& raw() { return m_server; }

private:
    struct Route {
        std::string method;
        std::shared_ptr<platform::Regex> pattern;
        httplib::Server::Handler handler;
    };

    httplib::Server::Handler recorded(httplib::Server::Handler handler);
    void dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_host = "127.0.0.1";
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;  // guards m_routes and m_requests
    std::vector<Route> m_routes;
    std::vector<Request> m_requests;
};

// A port on 127.0.0.1 on which nothing listens (connections are refused).
int refusedPort();

}  // namespace testsupport
