#pragma once

#include "tests/support/FixtureHttpServer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The web services the program talks to, faked in-process on a FixtureHttpServer (127.0.0.1,
// ephemeral port). Every GET and POST is answered from a fixture file found by its path, unless
// the test set an answer for that path:
//   /api/v1/pelmar/<name>/            pelmar/<name>.json     (catalogue service)
//   /api/v1/tops/<name>/              charts/<name>.json     (charts service)
//   /api/v1/detail/<name>/            charts/<name>.json
//   /api/<name>.json                  podcasts/<name>.json   (podcasts service)
// under tests/fixtures/services/. Anything else is 404. Answers are gzipped when the request's
// "Accept-Encoding" names gzip. Every request is recorded when it arrives, before any delay.
//
// Threads: answers run on the server's worker threads; every member may be called from any thread.
class FakeServices {
public:
    using Request = FixtureHttpServer::Request;  // query: the raw query text as sent

    enum class Failure {
        None,
        Hang,           // no answer until releaseHangs() or stop()
        Stall,          // headers and keepBytes bytes, then nothing until releaseHangs() or stop()
        Truncate,       // the full length announced, keepBytes bytes sent, then the connection closes
        Drop,           // the connection closes right after the headers
        TruncatedGzip,  // a gzip stream cut after keepBytes bytes, sent whole as the body
    };

    struct Answer {
        int status = 200;
        std::optional<std::string> body;  // the fixture file for the path when unset
        std::string contentType = "application/json; charset=utf-8";
        httplib::Headers headers;         // extra header fields, e.g. "Location"
        bool gzipWhenAsked = true;
        std::chrono::milliseconds delay{0};
        Failure failure = Failure::None;
        std::size_t keepBytes = 0;
    };

    FakeServices();
    ~FakeServices();  // stops the server; hanging answers end

    int start();
    void stop();
    int port() const { return m_server.port(); }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "/") const { return m_server.url(path); }

    // Answers every later request for exactly this path (no query) with the answer.
    void setAnswer(const std::string& path, Answer answer);
    void clearAnswer(const std::string& path);
    // Ends every hang and stall under way.
    void releaseHangs();

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;
    std::size_t requestCount(const std::string& path) const { return requestsTo(path).size(); }

    // The folder of the fixture files, and one file's content (empty when missing).
    static std::string fixturesFolder();
    static std::string fixture(const std::string& relativePath);
    static std::string gzip(const std::string& bytes);
    static std::string gunzip(const std::string& bytes);

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    std::optional<std::string> fixtureForPath(const std::string& path) const;
    // Waits until the hangs are released or the server stops; false when stopping.
    bool waitForRelease(uint64_t generation);
    bool pause(std::chrono::milliseconds delay);

    FixtureHttpServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Answer> m_answers;
    std::vector<Request> m_requests;
    uint64_t m_releases = 0;
    bool m_stopping = false;
};

}  // namespace testsupport
