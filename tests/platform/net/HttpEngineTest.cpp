/*
 * These tests check an HTTP client engine against servers that run inside the test process: what
 * goes over the wire, which failures become errors, what is cached, and how cancelling works. Most
 * use a fixture that installs a test loop as the main queue and starts the fake services. A
 * request's callbacks write into a shared outcome record, and since delivery goes through the main
 * queue, nothing arrives until the test runs the loop. Tests use that gap to cancel answers
 * already received but not yet delivered. One test swaps in a loop that holds its tasks, and the
 * last ends a child process while transfers run.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/net/HttpEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::Error;
using platform::HttpEngine;
using platform::HttpFields;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::MainQueue;
using platform::TestRunLoop;
using testsupport::FakeServices;

namespace {

// An upper bound on waiting, not a delay: waits end as soon as their condition holds, so a passing
// run rarely comes near it.
constexpr auto kWait = 30s;
const std::string kPelmar = "/api/v1/pelmar/";

// What one request handed to its callbacks. Used on the delivery thread only.
struct Outcome {
    // Holds two entries when a cached answer came before the network's, in the order of delivery.
    std::vector<HttpResponse> answers;
    // The response beside the error carries the status and body of an HTTP error; after a network
    // failure its body is empty.
    std::vector<std::pair<Error, HttpResponse>> errors;
    // Set by a network answer or by an error. A cached answer leaves it false, because one of
    // those two still follows.
    bool finished = false;
    // Counts both kinds of callback, so a cancelled request must show 0 and a plain uncached one
    // exactly 1.
    int calls() const { return static_cast<int>(answers.size() + errors.size()); }
};

// Makes the two callbacks for one request. They hold the outcome by shared pointer, so a callback
// that runs after the recorder has gone out of scope still writes to live memory, and copies of a
// recorder see the same outcome.
struct Recorder {
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    HttpEngine::Completion completion() const {
        return [o = outcome](const HttpResponse& r) {
            o->answers.push_back(r);
            // Finishing on the cached answer would end waitFor too early, before the network's
            // answer or error had been recorded.
            if (!r.fromCache) o->finished = true;
        };
    }
    HttpEngine::ErrorHandler onError() const {
        return [o = outcome](const Error& e, const HttpResponse& r) {
            o->errors.emplace_back(e, r);
            o->finished = true;
        };
    }
    Outcome& operator*() const { return *outcome; }
    Outcome* operator->() const { return outcome.get(); }
};

// An absent field gives nullopt, which is distinct from an empty value. An equality check against
// a text therefore fails when the field was not sent, and the bare result serves as a test for
// presence.
std::optional<std::string> headerOf(const FakeServices::Request& r, const std::string& name) {
    auto it = r.headers.find(name);
    if (it == r.headers.end()) return std::nullopt;
    return it->second;
}

// A zlib stream (windowBits 15) or a raw deflate stream (-15).
std::string deflated(const std::string& bytes, int windowBits) {
    // Zeroing the struct leaves the allocator hooks null, which makes zlib use its own allocation
    // functions.
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the compressed data can reach, so a single deflate call
    // with Z_FINISH can complete without a loop that grows the buffer. The unused tail is cut off
    // afterwards using total_out.
    std::string out(deflateBound(&z, bytes.size()) + 16, '\0');
    // zlib declares its input pointer as non-const, though deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Common ground for the tests that need a server and a main loop. GoogleTest builds a new fixture
// for each test, so canned answers and request counts start afresh. Callbacks meant for the main
// queue run inside waitFor or another call that runs the loop, on the test's own thread, which is
// why tests read outcomes without a lock.
class HttpEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loop goes in before a test can create an engine or start a request, so deliveries
        // have a main queue to go to. TearDown takes it out again so that it does not stay
        // installed for the next test.
        loop = TestRunLoop::install();
        services.start();
    }
    void TearDown() override { MainQueue::install(nullptr); }

    // The base URL is the fake server's address plus the given path. Two calls with the same path
    // give separate engines for the same URLs, which the cancel tests rely on.
    std::shared_ptr<HttpEngine> engine(HttpEngine::Options options = {}, const std::string& path = "/") {
        return HttpEngine::create(services.url(path), std::move(options));
    }
    // Runs the loop until the network's answer or an error is in. False means that kWait ran out,
    // so callers check the result before they look at the outcome.
    bool waitFor(const Recorder& r) {
        return loop->runUntil([&] { return r->finished; }, kWait);
    }
    bool serverSaw(const std::string& path, std::size_t n = 1) {
        return loop->runUntil([&] { return services.requestCount(path) >= n; }, kWait);
    }
    // Waits without running the main loop, so answers that arrive meanwhile stay undelivered.
    bool serverSawHoldingDeliveries(const std::string& path) {
        // Polls every 5 ms up to a deadline. The main thread sleeps instead of running tasks, so
        // what the engine posts meanwhile piles up in the queue.
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (services.requestCount(path) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::shared_ptr<TestRunLoop> loop;
    FakeServices services;
};

TEST_F(HttpEngineTest, GetEscapesQueryValuesSendsFixedFieldsAndDecodesGzip) {
    HttpEngine::Options options;
    // Authorization must reach the server as given, while the Accept-Encoding set here must not:
    // the engine has to leave that field to libcurl, which decodes just the encodings it has been
    // told to offer.
    options.headerFields = {{"Authorization", "Token 0123abcd"}, {"Accept-Encoding", "gzip"}};
    auto e = engine(options, kPelmar);
    Recorder r;
    e->get("radios/",
           {{"timestamp", "100"}, {"app_codename", "quorvel_mac_oas"}, {"app_version", "2.1 beta/é&x=y"},
            {"format", "json"}},
           r.completion(), r.onError());
    ASSERT_TRUE(waitFor(r));

    auto seen = services.requestsTo(kPelmar + "radios/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // Pairs keep the order they were given in. In the version text the space becomes %20, the
    // slash %2F, the two UTF-8 bytes of é become %C3%A9, & becomes %26 and = becomes %3D; the dot
    // stays. An unescaped & would have split the value into a second parameter.
    EXPECT_EQ(seen[0].query, "timestamp=100&app_codename=quorvel_mac_oas&app_version=2.1%20beta%2F%C3%A9%26x%3Dy&format=json");
    EXPECT_EQ(headerOf(seen[0], "Authorization"), "Token 0123abcd");
    // One Accept-Encoding, libcurl's own, which names gzip; never the hand-set one.
    EXPECT_EQ(seen[0].headers.count("Accept-Encoding"), 1u);
    EXPECT_NE(headerOf(seen[0], "Accept-Encoding").value_or("").find("gzip"), std::string::npos);
    // A list that contains gzip passes the check above; an exact match would mean that the
    // hand-set value had replaced libcurl's list.
    EXPECT_NE(headerOf(seen[0], "Accept-Encoding"), "gzip");

    ASSERT_TRUE(r->errors.empty());
    ASSERT_EQ(r->answers.size(), 1u);
    const auto& answer = r->answers[0];
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.fromCache);
    // The answer reports the whole URL with its escaped query, compared here with the query the
    // server really received.
    EXPECT_EQ(answer.url, services.url(kPelmar + "radios/?" + seen[0].query));
    EXPECT_EQ(answer.header("content-encoding"), "gzip");  // sent compressed ...
    EXPECT_EQ(answer.body, FakeServices::fixture("pelmar/radios.json"));  // ... handed over plain
    auto json = answer.json();
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["objects"]["timestamp"], 200);
}

TEST_F(HttpEngineTest, ContentEncodingsAreUndoneAndDamageIsAnError) {
    const std::string plain = FakeServices::fixture("pelmar/countries.json");
    const std::string gz = FakeServices::gzip(plain);
    struct Case {
        const char* name;
        const char* encoding;
        std::string bytes;
        long code;  // 0: the plain text arrives
    };
    // The name deflate is used for two formats, so both must decode. The two-member row splits the
    // text at byte 50, and a decoder that stops after the first member would return just those 50
    // bytes. Cutting 9 bytes removes gzip's 8-byte trailer and the last byte of compressed data.
    // In the br row the bytes are plain text, but the label alone has to make the request fail.
    const Case cases[] = {
        {"gzip", "gzip", gz, 0},
        {"deflate in its zlib wrapper", "deflate", deflated(plain, 15), 0},
        {"raw deflate", "deflate", deflated(plain, -15), 0},
        {"two gzip members", "gzip", FakeServices::gzip(plain.substr(0, 50)) + FakeServices::gzip(plain.substr(50)), 0},
        {"identity", "identity", plain, 0},
        {"gzip cut short", "gzip", gz.substr(0, gz.size() - 9), CURLE_BAD_CONTENT_ENCODING},
        {"not gzip at all", "gzip", plain, CURLE_BAD_CONTENT_ENCODING},
        {"an encoding never offered", "br", plain, CURLE_BAD_CONTENT_ENCODING},
    };
    auto e = engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices::Answer answer;
        answer.body = c.bytes;
        // The bytes are already encoded and labelled by hand, so the server must not compress them
        // a second time.
        answer.gzipWhenAsked = false;
        answer.headers = {{"Content-Encoding", c.encoding}};
        services.setAnswer("/encoded", answer);
        Recorder r;
        e->get("encoded", {}, r.completion(), r.onError());
        ASSERT_TRUE(waitFor(r));
        // Exactly one callback: the cache is off here, and damaged data must not produce an answer
        // as well as an error.
        ASSERT_EQ(r->calls(), 1);
        if (c.code == 0) {
            ASSERT_EQ(r->answers.size(), 1u);
            EXPECT_EQ(r->answers[0].body, plain);
        } else {
            ASSERT_EQ(r->errors.size(), 1u);
            EXPECT_EQ(r->errors[0].first.code, c.code) << r->errors[0].first.description;
        }
    }
}

TEST_F(HttpEngineTest, UrlsJoinBaseAndPathWithOneSlash) {
    // urlFor only builds text, so nothing is sent and the host need not exist.
    auto withSlash = HttpEngine::create("http://h.test/api/");
    auto without = HttpEngine::create("http://h.test/api");
    // One slash results whether the base brings it, the path brings it, or, as below with x/,
    // neither does. A path that already has a query is extended with & instead of a second
    // question mark, and parameter names are escaped like values: "a b" becomes a%20b.
    EXPECT_EQ(withSlash->urlFor("getPodcasts.json", {{"country", "es"}}), "http://h.test/api/getPodcasts.json?country=es");
    EXPECT_EQ(without->urlFor("/v1/x/"), "http://h.test/api/v1/x/");
    EXPECT_EQ(without->urlFor("x/?format=json", {{"a b", "c"}}), "http://h.test/api/x/?format=json&a%20b=c");
}

TEST_F(HttpEngineTest, StatusesOutside200To299AreErrors) {
    struct Case {
        int status;
        bool ok;
    };
    // 299 and 300 mark the edge of the accepted range. 304 counts as an error too: the engine does
    // not treat it as a sign that an earlier answer still holds.
    const Case cases[] = {{200, true}, {201, true}, {204, true}, {299, true}, {300, false},
                          {304, false}, {404, false}, {500, false}, {503, false}};
    auto e = engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto path = "/status/" + std::to_string(c.status);
        FakeServices::Answer answer;
        answer.status = c.status;
        // HTTP allows no body with 204 and 304, so those rows use an empty one; the others carry a
        // text that can be compared.
        answer.body = c.status == 204 || c.status == 304 ? "" : "{\"detail\": \"status body\"}";
        services.setAnswer(path, answer);
        Recorder r;
        e->get(path, {}, r.completion(), r.onError());
        ASSERT_TRUE(waitFor(r));
        ASSERT_EQ(r->calls(), 1);
        if (c.ok) {
            ASSERT_EQ(r->answers.size(), 1u);
            EXPECT_EQ(r->answers[0].status, c.status);
        } else {
            ASSERT_EQ(r->errors.size(), 1u);
            const auto& [error, response] = r->errors[0];
            // The domain tells a server's refusal from a failed transfer, which is reported as
            // "Network" with a libcurl code. Here the code is the HTTP status itself.
            EXPECT_EQ(error.domain, "HTTP");
            EXPECT_EQ(error.code, c.status);
            EXPECT_EQ(response.status, c.status);
            // The body of an error reply is handed to the error handler unchanged, so a caller can
            // read the server's explanation.
            EXPECT_EQ(response.body, *answer.body);
        }
    }
}

// Each row sets up the server and says which libcurl error the request must end with.
TEST_F(HttpEngineTest, TransferFailuresTable) {
    struct Case {
        const char* name;
        std::function<std::string(FakeServices&)> setUp;  // returns the URL to fetch
        // Left null in rows that run with the default options.
        std::function<void(HttpEngine::Options&)> tune;
        long code;
    };
    // Registers the canned answer and returns its URL, so that a row's setUp can end with this
    // call.
    auto answer = [](FakeServices& s, const std::string& path, FakeServices::Answer a) {
        s.setAnswer(path, std::move(a));
        return s.url(path);
    };
    std::string big(4000, 'x');
    // Two MiB of one repeated character compress to far less than the 64 KiB cap used below, so
    // the announced length passes and the limit has to be applied to the decoded bytes. Like big,
    // it is captured by reference in the rows and must outlive them.
    std::string zeros(2u << 20, '0');
    const Case cases[] = {
        {"redirect loop stops", [&](FakeServices& s) {
             FakeServices::Answer a;
             a.status = 302;
             a.body = "";
             a.headers = {{"Location", "/loop"}};
             return answer(s, "/loop", a);
         }, [](auto& o) { o.maxRedirects = 3; }, CURLE_TOO_MANY_REDIRECTS},
        {"redirect to a file URL is refused", [&](FakeServices& s) {
             // The first hop is ordinary HTTP, so the limit on URL schemes has to hold for
             // redirect targets as well as for the URL first asked for.
             FakeServices::Answer a;
             a.status = 301;
             a.body = "";
             a.headers = {{"Location", "file:///etc/passwd"}};
             return answer(s, "/to-file", a);
         }, nullptr, CURLE_UNSUPPORTED_PROTOCOL},
        {"file URL is refused", [](FakeServices&) { return std::string("file:///etc/passwd"); }, nullptr,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"ftp URL is refused", [](FakeServices& s) { return "ftp://127.0.0.1:" + std::to_string(s.port()) + "/x"; },
         nullptr, CURLE_UNSUPPORTED_PROTOCOL},
        {"text that is no URL", [](FakeServices&) { return std::string("no url at all"); }, nullptr,
         CURLE_URL_MALFORMAT},
        // A service whose host is not configured: nothing is asked of anybody.
        {"no host", [](FakeServices&) { return std::string("https:///api/v1/pelmar/countries/"); }, nullptr,
         CURLE_URL_MALFORMAT},
        {"a port without a host", [](FakeServices&) { return std::string("http://user@:80/tap/tap.php?a=1"); },
         nullptr, CURLE_URL_MALFORMAT},
        {"an engine without a host", [](FakeServices&) { return HttpEngine::create("https://")->urlFor("countries/"); },
         nullptr, CURLE_URL_MALFORMAT},
        {"low-speed stall gives up", [&](FakeServices& s) {
             // Ten of 4000 bytes arrive and then nothing, so the speed stays under 1000 bytes a
             // second for the one second allowed.
             FakeServices::Answer a;
             a.body = big;
             a.gzipWhenAsked = false;
             a.failure = FakeServices::Failure::Stall;
             a.keepBytes = 10;
             return answer(s, "/stall", a);
         }, [](auto& o) { o.lowSpeedLimit = 1000; o.lowSpeedTime = 1s; }, CURLE_OPERATION_TIMEDOUT},
        {"no answer at all gives up", [&](FakeServices& s) {
             // Not even a status line arrives, which shows that the low-speed limit also covers
             // the wait for the start of an answer.
             FakeServices::Answer a;
             a.failure = FakeServices::Failure::Hang;
             return answer(s, "/hang", a);
         }, [](auto& o) { o.lowSpeedLimit = 1000; o.lowSpeedTime = 1s; }, CURLE_OPERATION_TIMEDOUT},
        {"truncated body", [&](FakeServices& s) {
             // Compression is off so that the failure is the missing byte count, 100 received of
             // 4000 announced, and not a decoding error.
             FakeServices::Answer a;
             a.body = big;
             a.gzipWhenAsked = false;
             a.failure = FakeServices::Failure::Truncate;
             a.keepBytes = 100;
             return answer(s, "/truncated", a);
         }, nullptr, CURLE_PARTIAL_FILE},
        {"dropped connection", [&](FakeServices& s) {
             FakeServices::Answer a;
             a.body = big;
             a.failure = FakeServices::Failure::Drop;
             return answer(s, "/dropped", a);
         }, nullptr, CURLE_PARTIAL_FILE},
        {"truncated gzip", [&](FakeServices& s) {
             // Here the expected code is the decoder's and not the one for a short transfer: what
             // goes wrong is a gzip stream that ends too soon.
             FakeServices::Answer a;
             a.body = FakeServices::fixture("pelmar/radios.json");
             a.failure = FakeServices::Failure::TruncatedGzip;
             a.keepBytes = 200;
             return answer(s, "/truncated-gzip", a);
         }, nullptr, CURLE_BAD_CONTENT_ENCODING},
        {"announced body over the cap", [&](FakeServices& s) {
             // With compression on, 4000 equal characters would shrink below the 1000-byte cap.
             // Sent plain, the announced length of 4000 is already too large.
             FakeServices::Answer a;
             a.body = big;
             a.gzipWhenAsked = false;
             return answer(s, "/big", a);
         }, [](auto& o) { o.bodyCap = 1000; }, CURLE_FILESIZE_EXCEEDED},
        {"decoded body over the cap", [&](FakeServices& s) {
             FakeServices::Answer a;
             a.body = zeros;  // a few kilobytes once gzipped
             return answer(s, "/bomb", a);
         }, [](auto& o) { o.bodyCap = 64u << 10; }, CURLE_FILESIZE_EXCEEDED},
        {"connection refused", [](FakeServices&) {
             return "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/";
         }, nullptr, CURLE_COULDNT_CONNECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpEngine::Options options;
        // Calling an empty std::function throws, so rows without tuning are skipped here.
        if (c.tune) c.tune(options);
        auto e = engine(options);
        Recorder r;
        // getUrl takes a complete URL, so the engine's own base plays no part. setUp runs at this
        // point, which puts the canned answer in place before the request starts.
        e->getUrl(c.setUp(services), r.completion(), r.onError());
        ASSERT_TRUE(waitFor(r));
        EXPECT_TRUE(r->answers.empty());
        ASSERT_EQ(r->errors.size(), 1u);
        EXPECT_EQ(r->errors[0].first.domain, "Network");
        EXPECT_EQ(r->errors[0].first.code, c.code) << r->errors[0].first.description;
        EXPECT_FALSE(r->errors[0].first.description.empty());
        // Bytes that arrived before the failure, such as the 10 or 100 in the rows above, are not
        // passed on as if they were an answer.
        EXPECT_TRUE(r->errors[0].second.body.empty());
    }
    EXPECT_EQ(services.requestCount("/loop"), 4u);  // the first request and three redirects
    services.releaseHangs();
}

// A library with a logging switch of its own (Promenta) shares the engine with the program: the
// lines the engine writes for a request (on the transfer thread and at its delivery) follow the
// log gate of the thread that started it, and nobody else's lines do.
TEST_F(HttpEngineTest, ARequestsLinesFollowTheLogGateOfTheThreadThatStartedIt) {
    // Two requests cover the two places where lines are written. This one breaks the 1000-byte cap
    // during the transfer; the page below arrives well but is not JSON, which is noticed when its
    // callback asks for it.
    FakeServices::Answer big;
    big.body = std::string(4000, 'x');
    big.gzipWhenAsked = false;
    services.setAnswer("/big", big);
    FakeServices::Answer notJson;
    notJson.body = "<html>";
    services.setAnswer("/page", notJson);
    // Static because the gate is a lambda without captures, which can still name a static local,
    // and atomic because the gate may be asked on the transfer thread while the test thread holds
    // the flag.
    static std::atomic<bool> open{false};
    const platform::Log::Gate gate = [] { return open.load(); };
    struct Case {
        const char* name;
        platform::Log::Gate gate;
        bool open;
        bool written;
    } cases[] = {{"no gate (the program)", nullptr, false, true},
                 {"a closed gate", gate, false, false},
                 {"an open gate", gate, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open = c.open;
        HttpEngine::Options options;
        options.bodyCap = 1000;
        auto e = engine(options);
        platform::Log::Capture capture;
        Recorder tooLarge, page;
        {
            // The scope covers just the two get calls and is closed before the loop runs. Lines
            // written later therefore follow the gate only if the engine remembered it when the
            // request started.
            platform::Log::GateScope scope(c.gate);
            e->get("big", {}, tooLarge.completion(), tooLarge.onError());
            e->get(
                "page", {},
                [&page](const HttpResponse& r) {
                    // Called for its side effect: parsing "<html>" fails and logs the refusal that
                    // is looked for below.
                    r.json();
                    page->finished = true;
                },
                page.onError());
        }
        ASSERT_TRUE(waitFor(tooLarge));
        ASSERT_TRUE(waitFor(page));
        ASSERT_EQ(tooLarge->errors.size(), 1u);
        // Text that is not JSON is no request error; the completion ran and the failure showed up
        // only in json().
        EXPECT_EQ(page->errors.size(), 0u);
        const std::string text = capture.text();
        EXPECT_EQ(text.find("/big refused: larger than 1000 bytes") != std::string::npos, c.written) << text;
        EXPECT_EQ(text.find("/page refused") != std::string::npos, c.written) << text;
        // The test thread's own lines, once its scope is over, are written whatever the gate.
        platform::Log::info("the program's own line");
        EXPECT_NE(capture.text().find("the program's own line"), std::string::npos);
    }
}

// A server that trickles just fast enough to pass the stall check is still cut off at the
// transfer's overall deadline.
TEST_F(HttpEngineTest, ATrickleEndsAtTheOverallDeadline) {
    testsupport::FixtureHttpServer trickle;
    trickle.get("/catalogue", [&](const httplib::Request&, httplib::Response& res) {
        // Sends 16 spaces about every 100 ms without an end. Returning false once the server is
        // stopping lets the handler finish at shutdown.
        res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(100ms);
            return !trickle.stopping() && sink.write("                ", 16);
        });
    });
    trickle.start();
    HttpEngine::Options options;
    // The trickle brings about 160 bytes a second, ten times this limit, so the stall check stays
    // quiet. Its window of 30 s is also far longer than the 2 s total timeout, which leaves that
    // timeout as the one that must fire.
    options.lowSpeedLimit = 16;
    options.lowSpeedTime = 30s;
    options.totalTimeout = 2s;
    auto e = HttpEngine::create(trickle.url("/"), options);
    Recorder r;
    e->get("catalogue", {}, r.completion(), r.onError());
    ASSERT_TRUE(waitFor(r));
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_EQ(r->errors[0].first.code, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(HttpEngineTest, HttpsWithASelfSignedCertificateFails) {
    testsupport::TempDir dir("quorvel-tls");
    auto cert = dir.file("cert.pem"), key = dir.file("key.pem");
    ASSERT_EQ(testsupport::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                               " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                               testsupport::shellQuote(key) + " -out " + testsupport::shellQuote(cert) +
                               " 2>/dev/null"),
              0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    // Binding before the thread starts makes the port known here; the system picks a free one, so
    // parallel runs do not collide.
    int port = tls.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until the server is stopped, hence a thread of its own. The loop
    // below waits until the server accepts connections, so that a refused connection cannot pass
    // for a certificate failure.
    std::thread serving([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) std::this_thread::sleep_for(1ms);

    // The peer itself works for a client that does not check certificates.
    httplib::SSLClient unchecked("127.0.0.1", port);
    unchecked.enable_server_certificate_verification(false);
    auto direct = unchecked.Get("/");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);

    auto e = HttpEngine::create("https://127.0.0.1:" + std::to_string(port));
    Recorder r;
    e->get("/", {}, r.completion(), r.onError());
    EXPECT_TRUE(waitFor(r));
    EXPECT_TRUE(r->answers.empty());
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_EQ(r->errors[0].first.domain, "Network");
    // The exact code matters: a refused connection or a timeout would be a "Network" error as
    // well.
    EXPECT_EQ(r->errors[0].first.code, CURLE_PEER_FAILED_VERIFICATION) << r->errors[0].first.description;

    // Stopping makes the blocked listen call return so that the join can finish. The thread must
    // be joined, since destroying a joinable std::thread ends the program.
    tls.stop();
    serving.join();
}

TEST_F(HttpEngineTest, PostSendsTheJsonBodyIntact) {
    FakeServices::Answer reply;
    reply.body = R"({"objects": {"error": false}})";
    services.setAnswer(kPelmar + "statistics/", reply);
    // The values are chosen to show damage in transit: quotes, an ampersand, empty texts, letters
    // outside ASCII, a backslash and a line break. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold; passed through one it would come back as 9007199254740992.
    nlohmann::json body = {
        {"plays", nlohmann::json::array()},
        {"searches", {{{"term", "jazz \"live\" & more"}, {"origin", "ES/genres"}, {"country_code", "es"}}}},
        {"app_usage", {{{"start_date", "2024-03-01T10:00:00+0100"}, {"end_date", ""}}}},
        {"device_token", std::string(40, 'f')},
        {"app_codename", "quorvel_mac_oas"},
        {"user_token", ""},
        {"app_version", "2.1"},
        {"note", "Zürich – 東京 \\ \n end"},
        {"numbers", {0, -1, 9007199254740993LL, 2.5}},
        {"padding", std::string(3000, 'p')},  // large enough that curl would ask "Expect: 100-continue"
    };
    auto e = engine({}, kPelmar);
    Recorder r;
    e->post("statistics/", body, r.completion(), r.onError());
    ASSERT_TRUE(waitFor(r));
    auto seen = services.requestsTo(kPelmar + "statistics/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(headerOf(seen[0], "Content-Type"), "application/json");
    // A client that sends this field holds the body back until the server agrees or a wait runs
    // out, so the engine has to keep it out even for a long body.
    EXPECT_FALSE(headerOf(seen[0], "Expect"));
    // Parsed values are compared instead of text, so spacing and the order of keys do not matter.
    EXPECT_EQ(nlohmann::json::parse(seen[0].body), body);
    ASSERT_EQ(r->answers.size(), 1u);
    auto json = r->answers[0].json();
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["objects"]["error"], false);
    // No request is needed for this: json() on a body that does not parse gives an empty result
    // and does not throw.
    HttpResponse notJson;
    notJson.body = "<html>";
    EXPECT_FALSE(notJson.json());
}

TEST_F(HttpEngineTest, CacheAnswersFirstThenTheNetwork) {
    HttpEngine::Options options;
    options.cache = true;
    auto e = engine(options, kPelmar);
    auto path = kPelmar + "countries/";
    Recorder first;
    e->get("countries/", {{"format", "json"}}, first.completion(), first.onError());
    ASSERT_TRUE(waitFor(first));
    ASSERT_EQ(first->answers.size(), 1u);
    EXPECT_FALSE(first->answers[0].fromCache);

    // Changing the server's answer makes the stored body and the fresh one differ, so the checks
    // below can tell which came from where.
    FakeServices::Answer changed;
    changed.body = R"({"objects": {"countries": []}})";
    services.setAnswer(path, changed);
    Recorder second;
    e->get("countries/", {{"format", "json"}}, second.completion(), second.onError());
    ASSERT_TRUE(waitFor(second));
    ASSERT_EQ(second->answers.size(), 2u);
    EXPECT_TRUE(second->answers[0].fromCache);
    EXPECT_EQ(second->answers[0].body, FakeServices::fixture("pelmar/countries.json"));
    EXPECT_FALSE(second->answers[1].fromCache);
    EXPECT_EQ(second->answers[1].body, *changed.body);
    // The cached answer did not save a request: the server was asked both times.
    EXPECT_EQ(services.requestCount(path), 2u);

    // Another query is another entry; error answers and POSTs are never cached.
    Recorder other;
    e->get("countries/", {{"format", "xml"}}, other.completion(), other.onError());
    ASSERT_TRUE(waitFor(other));
    EXPECT_EQ(other->answers.size(), 1u);
    // The second pass is the one that counts. Had the first stored the error or the POST's answer,
    // a cached delivery would show up here as an extra call or a set fromCache flag.
    for (int i = 0; i < 2; ++i) {
        Recorder missing, posted;
        e->get("nothing-here/", {}, missing.completion(), missing.onError());
        e->post("countries/", {{"a", 1}}, posted.completion(), posted.onError());
        ASSERT_TRUE(waitFor(missing));
        ASSERT_TRUE(waitFor(posted));
        EXPECT_EQ(missing->calls(), 1);
        EXPECT_EQ(missing->errors.size(), 1u);
        EXPECT_EQ(posted->answers.size(), 1u);
        EXPECT_FALSE(posted->answers[0].fromCache);
    }

    // With the server gone, the cached answer still comes first; the error says so.
    services.stop();
    Recorder offline;
    e->get("countries/", {{"format", "json"}}, offline.completion(), offline.onError());
    ASSERT_TRUE(waitFor(offline));
    ASSERT_EQ(offline->answers.size(), 1u);
    EXPECT_TRUE(offline->answers[0].fromCache);
    // The body is the changed one, so the second network answer replaced the first in the cache.
    EXPECT_EQ(offline->answers[0].body, *changed.body);
    ASSERT_EQ(offline->errors.size(), 1u);
    EXPECT_EQ(offline->errors[0].first.code, CURLE_COULDNT_CONNECT);
    // The flag on the error's response tells the handler that a cached answer was already
    // delivered, so a caller may keep showing it. Without such an answer the flag is false, as
    // FileStoreOutlivesTheEngine checks.
    EXPECT_TRUE(offline->errors[0].second.fromCache);
}

TEST_F(HttpEngineTest, FileStoreOutlivesTheEngine) {
    testsupport::TempDir dir("quorvel-cache");
    auto folder = (dir.path() / "cache" / "charts").string();
    HttpEngine::Options options;
    options.cache = true;
    options.cacheFolder = folder;
    // The length is given because the zero byte at index 8 would end a C string there. Line breaks
    // and zero bytes inside the body also show that the store does not treat it as text.
    std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n\n", 16);
    FakeServices::Answer image;
    image.body = binary;
    image.contentType = "image/png";
    services.setAnswer("/art/1.png", image);
    {
        // This engine is gone at the end of the block, before the next one is made, so a later hit
        // has to come from the files.
        auto e = engine(options);
        Recorder r;
        e->get("art/1.png", {}, r.completion(), r.onError());
        ASSERT_TRUE(waitFor(r));
        ASSERT_EQ(r->answers.size(), 1u);
    }
    // From here on the network can give nothing but errors, and an answer must be a stored one.
    services.stop();
    {
        auto e = engine(options);
        Recorder r;
        e->get("art/1.png", {}, r.completion(), r.onError());
        ASSERT_TRUE(waitFor(r));
        ASSERT_EQ(r->answers.size(), 1u);
        EXPECT_TRUE(r->answers[0].fromCache);
        EXPECT_EQ(r->answers[0].body, binary);
        EXPECT_EQ(r->answers[0].status, 200);
        // Status and header fields are restored from the file along with the body, and the lookup
        // still works by field name.
        EXPECT_EQ(r->answers[0].header("Content-Type"), "image/png");
        EXPECT_EQ(r->errors.size(), 1u);
    }
    {
        options.cacheFolder.clear();  // memory only: nothing from the earlier engine
        auto e = engine(options);
        Recorder r;
        e->get("art/1.png", {}, r.completion(), r.onError());
        ASSERT_TRUE(waitFor(r));
        EXPECT_TRUE(r->answers.empty());
        ASSERT_EQ(r->errors.size(), 1u);
        EXPECT_FALSE(r->errors[0].second.fromCache);
    }
}

// The file store is the user's (0600 files in a 0700 folder, also one made earlier by others'
// rules) and keeps to its size: the least recently used answers go, a hit renews an answer.
TEST_F(HttpEngineTest, FileStoreIsPrivateAndKeepsToItsSize) {
    testsupport::TempDir dir("quorvel-cache");
    const auto folder = dir.path() / "cache" / "images";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    HttpEngine::Options options;
    options.cache = true;
    options.cacheFolder = folder.string();
    options.memoryCacheBytes = 0;  // every hit comes from the files
    // Room for three files but not four: each has a 1000-byte body plus its header lines, so three
    // fit in 3600 bytes as long as those lines stay under 200 bytes a file, while four bodies
    // alone make 4000.
    options.diskCacheBytes = 3 * 1200;
    for (int i = 1; i <= 4; ++i) {
        FakeServices::Answer image;
        image.body = std::string(1000, static_cast<char>('a' + i));
        image.contentType = "image/png";
        image.gzipWhenAsked = false;
        services.setAnswer("/art/" + std::to_string(i) + ".png", image);
    }
    auto e = engine(options);
    // Returns the recorder by value; the copy shares the outcome. It uses EXPECT because
    // GoogleTest's ASSERT macros return without a value and do not compile in a function that has
    // to return one.
    auto fetch = [&](int i) {
        Recorder r;
        e->get("art/" + std::to_string(i) + ".png", {}, r.completion(), r.onError());
        EXPECT_TRUE(waitFor(r));
        return r;
    };
    // Lists whatever lies in the folder, so a temporary file left behind would spoil the counts as
    // well.
    auto cachedFiles = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    };
    fetch(1);
    fetch(2);
    fetch(3);
    EXPECT_EQ(cachedFiles().size(), 3u);
    // File times an hour apart in the order of the fetches (the file names its URL on its second
    // line), so the order does not hang on the clock's grain.
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& file : cachedFiles()) {
        const std::string text = testsupport::readFile(file);
        const auto at = text.find("/art/");
        ASSERT_NE(at, std::string::npos);
        // The digit follows the five characters of "/art/". Image 1 is dated 9 hours back, image 2
        // 8 hours and image 3 7 hours, so 1 is the oldest until the next fetch renews it.
        std::filesystem::last_write_time(file, now - std::chrono::hours(10 - (text[at + 5] - '0')));
    }
    ASSERT_EQ(fetch(1)->answers.size(), 2u) << "a hit from the file store first";
    // Leaves a gap between the time of the renewed file 1 and that of file 4, which is written
    // next.
    std::this_thread::sleep_for(10ms);
    fetch(4);  // over the size: the least recently used (2, not the renewed 1) goes
    EXPECT_EQ(cachedFiles().size(), 3u);
    services.stop();
    // With the server stopped, the one answer for image 1 is the stored copy. Image 2 has none,
    // which proves that it was the one removed.
    EXPECT_TRUE(fetch(1)->answers.size() == 1 && fetch(1)->answers[0].fromCache);
    EXPECT_TRUE(fetch(2)->answers.empty());
    // The folder was made with 0755 above, so this shows that the engine tightens an existing
    // folder and does not just set the mode on one it creates.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0700));
    for (const auto& file : cachedFiles())
        EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600)) << file;
}

TEST(HttpEngineCacheFolder, FollowsXdgCacheHome) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // The text is copied at once because setenv may invalidate what getenv returned. The pointer
    // is still used to tell an unset variable from an empty one, so that the end of the test can
    // unset it or put the old value back.
    std::string restore = saved ? saved : "";
    setenv("XDG_CACHE_HOME", "/tmp/xdg-cache", 1);
    EXPECT_EQ(HttpEngine::defaultCacheFolder("images"), "/tmp/xdg-cache/quorvel/images");
    setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
    // The fallback lies under the home folder, so the test needs HOME to be set.
    EXPECT_EQ(HttpEngine::defaultCacheFolder("images"), std::string(std::getenv("HOME")) + "/.cache/quorvel/images");
    if (saved)
        setenv("XDG_CACHE_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

TEST_F(HttpEngineTest, CancelledRequestsCallNothing) {
    FakeServices::Answer hang;
    hang.failure = FakeServices::Failure::Hang;
    const std::string tops = "/api/v1/tops/trending_songs/", podcasts = "/api/getPodcasts.json";
    services.setAnswer(tops, hang);
    services.setAnswer(podcasts, hang);
    services.setAnswer(kPelmar + "genres/", hang);

    auto charts = engine({}, "/api/v1/tops/");
    auto pods = engine({}, "/api");
    auto catalogue = engine({}, kPelmar);
    Recorder chartsSongs, chartsAlbums, podcastList, doomed, survivor;
    // The two charts requests differ on purpose: the songs hang at the server while the albums get
    // an ordinary answer, so one cancel meets both a running transfer and one that may already be
    // complete.
    charts->get("trending_songs/", {{"country_code", "es"}}, chartsSongs.completion(), chartsSongs.onError());
    charts->get("trending_albums/", {{"country_code", "es"}}, chartsAlbums.completion(), chartsAlbums.onError());
    auto handle = pods->get("getPodcasts.json", {{"country", "es"}}, podcastList.completion(), podcastList.onError());
    EXPECT_EQ(handle.url(), services.url(podcasts + "?country=es"));
    catalogue->get("genres/", {}, doomed.completion(), doomed.onError());
    // The waits prove that the three hanging requests have reached the server, so the cancels
    // below hit transfers under way and not ones still to be started.
    ASSERT_TRUE(serverSawHoldingDeliveries(tops));
    ASSERT_TRUE(serverSawHoldingDeliveries(podcasts));
    ASSERT_TRUE(serverSawHoldingDeliveries(kPelmar + "genres/"));

    // Requests of a service without a host fail without a transfer; they are cancelled alike.
    auto unconfigured = HttpEngine::create("https://");
    Recorder noHostHandle, noHostEngine;
    auto noHost = unconfigured->get("countries/", {}, noHostHandle.completion(), noHostHandle.onError());
    unconfigured->get("genres/", {}, noHostEngine.completion(), noHostEngine.onError());

    EXPECT_TRUE(handle.isPending());
    // Matches on a part of the URL and is not tied to one engine. The podcasts and genres URLs do
    // not contain this text, so those requests are left for the other ways of cancelling.
    HttpEngine::cancelRequestsContaining("/api/v1/tops/");  // both charts requests, answered or not
    handle.cancel();
    EXPECT_FALSE(handle.isPending()) << "what waited on a cancelled request is free at once";
    noHost.cancel();
    catalogue.reset();  // destroying an engine cancels its requests without waiting on the server
    unconfigured.reset();
    services.releaseHangs();
    // Gives the path its ordinary answer again for the request that follows; that request has the
    // same URL as the one cancelled with its engine and must not be affected.
    services.clearAnswer(kPelmar + "genres/");
    auto other = engine({}, kPelmar);
    auto survivorHandle = other->get("genres/", {}, survivor.completion(), survivor.onError());
    ASSERT_TRUE(waitFor(survivor));
    EXPECT_EQ(survivor->answers.size(), 1u);
    EXPECT_FALSE(survivorHandle.isPending()) << "nor is a request whose last callback ran";
    // Let every answer the server sent arrive.
    loop->runUntil([&] { return services.requestCount("/api/v1/tops/trending_albums/") == 1; }, kWait);
    // A count of zero means something only if the loop had the chance to run a stray callback, so
    // it runs a little longer before the checks.
    loop->runFor(200ms);
    EXPECT_EQ(chartsSongs->calls(), 0);
    EXPECT_EQ(chartsAlbums->calls(), 0);
    EXPECT_EQ(podcastList->calls(), 0);
    EXPECT_EQ(doomed->calls(), 0);
    EXPECT_EQ(noHostHandle->calls(), 0);
    EXPECT_EQ(noHostEngine->calls(), 0);
}

// One engine's cancel reaches all its requests, waiting or answered, and no other engine's, even
// for the same URLs; the engine then takes new requests.
TEST_F(HttpEngineTest, CancellingOneEngineLeavesTheOthers) {
    FakeServices::Answer hang;
    hang.failure = FakeServices::Failure::Hang;
    services.setAnswer(kPelmar + "genres/", hang);
    auto cancelled = engine({}, kPelmar);
    auto twin = engine({}, kPelmar);
    Recorder genres, countries, twinGenres;
    cancelled->get("genres/", {}, genres.completion(), genres.onError());
    cancelled->get("countries/", {}, countries.completion(), countries.onError());
    twin->get("genres/", {}, twinGenres.completion(), twinGenres.onError());
    ASSERT_TRUE(serverSawHoldingDeliveries(kPelmar + "countries/"));  // answered, not yet delivered
    // serverSawHoldingDeliveries returns at the first request, but both engines ask for genres, so
    // the count of 2 is awaited by hand, again without running the loop.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (services.requestCount(kPelmar + "genres/") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(services.requestCount(kPelmar + "genres/"), 2u);

    cancelled->cancelAllRequests();
    services.releaseHangs();
    ASSERT_TRUE(waitFor(twinGenres));
    EXPECT_EQ(twinGenres->answers.size(), 1u);
    // Gives the answer for countries, which had reached the server before the cancel, time to show
    // up if it were still going to be delivered.
    loop->runFor(200ms);
    EXPECT_EQ(genres->calls(), 0);
    EXPECT_EQ(countries->calls(), 0);

    services.clearAnswer(kPelmar + "genres/");
    Recorder again;
    cancelled->get("genres/", {}, again.completion(), again.onError());
    ASSERT_TRUE(waitFor(again));
    EXPECT_EQ(again->answers.size(), 1u);
}

// A loop that keeps what is posted until the test runs it.
class HeldLoop : public platform::RunLoop {
public:
    // May be called from the transfer thread. The lock is released before the wake-up so that the
    // waiting thread does not wake just to block on it.
    void post(platform::Task task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }
    // The delay is dropped and the task joins the queue at once, in posting order. That suits
    // tests which decide themselves when tasks run.
    void postAfter(platform::Duration, platform::Task task) override { post(std::move(task)); }
    // The loop belongs to the thread that constructed it, whose id is stored in the member's
    // initialiser.
    bool isLoopThread() const override { return std::this_thread::get_id() == m_thread; }
    // Returns once at least n tasks are queued, without running them, or false after kWait.
    bool waitForTasks(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_wake.wait_for(lock, kWait, [&] { return m_tasks.size() >= n; });
    }
    // Each task is moved out under the lock and run after it is released, so a task may post
    // another without a deadlock. Tasks added meanwhile are run too, since the loop ends only on
    // an empty queue.
    void runAll() {
        for (;;) {
            platform::Task task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

private:
    std::thread::id m_thread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<platform::Task> m_tasks;
};

TEST(HttpEngineCancel, AnAnswerAlreadyQueuedIsNotDelivered) {
    FakeServices services;
    services.start();
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<HttpEngine>&, const HttpRequest&)> cancel;
    };
    // The rows cover four ways to cancel. The engine is passed as a reference to the test's own
    // shared pointer, so that reset() in the third row lets go of the test's hold on it.
    const Case cases[] = {
        {"by URL text", [](auto&, const HttpRequest&) { HttpEngine::cancelRequestsContaining("countries/?format=json"); }},
        {"by handle", [](auto&, const HttpRequest& request) { request.cancel(); }},
        {"engine destroyed", [](auto& engine, const HttpRequest&) { engine.reset(); }},
        {"all of the engine's", [](auto& engine, const HttpRequest&) { engine->cancelAllRequests(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_shared<HeldLoop>();
        MainQueue::install(loop);
        HttpEngine::Options options;
        options.cache = true;
        auto engine = HttpEngine::create(services.url(kPelmar), options);
        // Prime the cache so that the next request queues a cached answer as well.
        Recorder primer;
        engine->get("countries/", {{"format", "json"}}, primer.completion(), primer.onError());
        // One task is enough, because the new engine's cache is empty and just the network answer
        // is queued.
        ASSERT_TRUE(loop->waitForTasks(1));
        loop->runAll();
        ASSERT_EQ(primer->answers.size(), 1u);

        Recorder r;
        auto request = engine->get("countries/", {{"format", "json"}}, r.completion(), r.onError());
        ASSERT_TRUE(loop->waitForTasks(2));  // the cached answer and the network answer
        // Both answers already sit in the queue, so stopping the transfer is no longer enough: the
        // queued tasks themselves have to notice the cancel when they run.
        c.cancel(engine, request);
        loop->runAll();
        EXPECT_EQ(r->calls(), 0);
        MainQueue::install(nullptr);
    }
}

TEST_F(HttpEngineTest, CallbacksRunOnTheChosenQueue) {
    auto mainEngine = engine({}, kPelmar);
    bool onMain = false;
    Recorder r;
    // Wraps the recorder's callback to note the thread first; the recorder still has to be called,
    // or waitFor would not see the request finish.
    mainEngine->get("genres/", {}, [&, c = r.completion()](const HttpResponse& response) {
        onMain = MainQueue::isMainThread();
        c(response);
    }, r.onError());
    ASSERT_TRUE(waitFor(r));
    EXPECT_TRUE(onMain);

    auto queue = platform::SerialQueue::create("com.quorvel.test.http-delivery");
    HttpEngine::Options options;
    options.queue = queue;
    auto queued = engine(options, kPelmar);
    // These callbacks run on the serial queue and not in the test's loop, so the results come back
    // through promises. The opposite callbacks do nothing, so a request that ends the wrong way
    // shows up as a future that is not ready in time.
    std::promise<bool> answered, failed;
    queued->get("genres/", {}, [&](const HttpResponse&) { answered.set_value(queue->isCurrent()); },
                [](const Error&, const HttpResponse&) {});
    queued->get("no-such-table/", {}, [](const HttpResponse&) {},
                [&](const Error&, const HttpResponse&) { failed.set_value(queue->isCurrent()); });
    auto a = answered.get_future(), f = failed.get_future();
    ASSERT_EQ(a.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(f.get());
}

}  // namespace

namespace {

// The process may end while transfers run: the worker ends first, without waiting on the server.
TEST(HttpEngineExit, ExitWithTransfersUnderWay) {
    // In this style the child starts the test program anew and runs just this test, instead of
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child. Code 7 is returned only if the three requests had reached the
    // server, and 1 otherwise, so the test cannot pass without transfers under way. std::exit does
    // not destroy local variables, so the engine is still alive with its requests open when the
    // process shuts down.
    EXPECT_EXIT(
        {
            auto loop = TestRunLoop::install();
            auto* services = new FakeServices();  // left running: exit() skips its destructor
            services->start();
            FakeServices::Answer hang;
            hang.failure = FakeServices::Failure::Hang;
            services->setAnswer("/hang", hang);
            auto engine = HttpEngine::create(services->url("/"));
            for (int i = 0; i < 3; ++i) engine->get("hang", {}, nullptr, nullptr);
            loop->runUntil([&] { return services->requestCount("/hang") == 3; }, kWait);
            std::exit(services->requestCount("/hang") == 3 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
