#include "platform/net/HttpCache.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform {

namespace {
constexpr const char* kMagic = "quorvel-http-cache 1";

std::size_t sizeOf(const HttpResponse& r) {
    std::size_t n = r.url.size() + r.body.size();
    for (const auto& [k, v] : r.headers) n += k.size() + v.size();
    return n;
}

// FNV-1a: a file name that stays the same from run to run. The file repeats its URL, so a
// collision only costs a cache miss.
uint64_t stableHash(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}
}  // namespace

HttpEngine::Cache::Cache(std::string folder, std::size_t memoryBytes)
    : m_folder(std::move(folder)), m_memoryBytes(memoryBytes) {}

std::optional<HttpResponse> HttpEngine::Cache::lookup(const std::string& url) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_byUrl.find(url); it != m_byUrl.end()) {
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->second;
    }
    auto fromFile = readFile(url);
    if (fromFile) remember(*fromFile);
    return fromFile;
}

void HttpEngine::Cache::store(const HttpResponse& response) {
    std::lock_guard lock(m_mutex);
    remember(response);
    writeFile(response);
}

void HttpEngine::Cache::remember(const HttpResponse& response) {
    if (auto it = m_byUrl.find(response.url); it != m_byUrl.end()) {
        m_bytes -= sizeOf(it->second->second);
        m_entries.erase(it->second);
        m_byUrl.erase(it);
    }
    auto size = sizeOf(response);
    if (size > m_memoryBytes) return;
    m_entries.emplace_front(response.url, response);
    m_entries.front().second.fromCache = false;
    m_byUrl[response.url] = m_entries.begin();
    m_bytes += size;
    while (m_bytes > m_memoryBytes && !m_entries.empty()) {
        m_bytes -= sizeOf(m_entries.back().second);
        m_byUrl.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

std::string HttpEngine::Cache::fileFor(const std::string& url) const {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.cache", static_cast<unsigned long long>(stableHash(url)));
    return m_folder + "/" + name;
}

std::optional<HttpResponse> HttpEngine::Cache::readFile(const std::string& url) const {
    if (m_folder.empty()) return std::nullopt;
    std::ifstream in(fileFor(url), std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line != kMagic) return std::nullopt;
    HttpResponse r;
    if (!std::getline(in, r.url) || r.url != url) return std::nullopt;
    std::size_t headerCount = 0, bodySize = 0;
    if (!(in >> r.status >> headerCount) || in.get() != '\n' || headerCount > 1000) return std::nullopt;
    for (std::size_t i = 0; i < headerCount; ++i) {
        std::string name, value;
        if (!std::getline(in, name) || !std::getline(in, value)) return std::nullopt;
        r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (!(in >> bodySize) || in.get() != '\n') return std::nullopt;
    r.body.resize(bodySize);
    if (!in.read(r.body.data(), static_cast<std::streamsize>(bodySize))) return std::nullopt;
    return r;
}

void HttpEngine::Cache::writeFile(const HttpResponse& response) const {
    if (m_folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    static std::atomic<unsigned> counter{0};
    auto target = fileFor(response.url);
    auto temporary = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            Log::warning("HttpEngine: cannot write to the cache folder %s", m_folder.c_str());
            return;
        }
        out << kMagic << '\n' << response.url << '\n' << response.status << '\n' << response.headers.size() << '\n';
        for (const auto& [name, value] : response.headers) out << name << '\n' << value << '\n';
        out << response.body.size() << '\n';
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    // Readers see the old file or the new one, never half of one.
    std::filesystem::rename(temporary, target, ec);
    if (ec) std::filesystem::remove(temporary, ec);
}

}  // namespace platform
