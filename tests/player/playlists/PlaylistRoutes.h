#pragma once

// Fixture routes that playlist tests share: compressed bodies, redirects, slow and large bodies.
#include "tests/support/FixtureHttpServer.h"

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace playlisttest {

inline std::string gzipped(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Serves a body compressed with gzip, as a server that compresses on the fly.
inline void serveGzip(testsupport::FixtureHttpServer& server, const std::string& path, const std::string& body,
                      const std::string& contentType) {
    server.get(path, [zipped = gzipped(body), contentType](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(zipped, contentType.c_str());
    });
}

// A body with an empty Content-Type header (the server would add text/plain otherwise).
inline void serveWithoutContentType(testsupport::FixtureHttpServer& server, const std::string& path,
                                    const std::string& body) {
    server.get(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "", [body](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        });
    });
}

inline void serveRedirect(testsupport::FixtureHttpServer& server, const std::string& path, const std::string& target) {
    server.get(path, [target](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", target);
        res.set_header("X-Hop", target);
    });
}

// Headers at once, then one byte every few seconds: slower than any transfer should wait for.
// `started` (when given) is set once the route has been entered.
inline void serveTrickle(testsupport::FixtureHttpServer& server, const std::string& path,
                         const std::string& contentType, std::atomic<bool>* started = nullptr) {
    server.get(path, [&server, contentType, started](const httplib::Request&, httplib::Response& res) {
        if (started) *started = true;
        res.set_chunked_content_provider(contentType, [&server](size_t, httplib::DataSink& sink) {
            if (!sink.write("#", 1)) return false;
            for (int i = 0; i < 30 && !server.stopping() && sink.is_writable(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return !server.stopping() && sink.is_writable();
        });
    });
}

// A body of `size` bytes sent in pieces of 16 KB.
inline void serveLarge(testsupport::FixtureHttpServer& server, const std::string& path, std::size_t size,
                       const std::string& contentType, const std::string& line) {
    server.get(path, [size, contentType, line](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, contentType, [size, line](size_t offset, size_t, httplib::DataSink& sink) {
            std::string piece;
            while (piece.size() < 16384) piece += line;
            piece.resize(std::min<std::size_t>(16384, size - offset));
            return sink.write(piece.data(), piece.size());
        });
    });
}

}  // namespace playlisttest
