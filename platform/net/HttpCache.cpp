/*
 * Answers lookups from an in-memory list first and from one file per URL second, and copies a file
 * hit back into memory. A store goes to both places, replacing what was held for that URL. The
 * public lookup and store take the mutex once for their whole run, file work included; the private
 * helpers rely on that lock and must not take it again. File trouble never reaches the caller: an
 * unreadable file is a miss and a failed write is logged.
 */
#include "platform/net/HttpCache.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform {

namespace {
// First line of each cache file. Changing it turns files written earlier into misses, so change it
// together with the layout in writeFile and readFile.
constexpr const char* kMagic = "quorvel-http-cache 1";

// Counts only text bytes, not container overhead. An entry must give the same number when added
// and when dropped, or m_bytes drifts.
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

HttpEngine::Cache::Cache(std::string folder, std::size_t memoryBytes, std::size_t diskBytes)
    : m_folder(std::move(folder)), m_memoryBytes(memoryBytes), m_diskBytes(diskBytes) {}

std::optional<HttpResponse> HttpEngine::Cache::lookup(const std::string& url) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_byUrl.find(url); it != m_byUrl.end()) {
        // Splicing relinks the node without copying it, so the iterator kept in m_byUrl stays
        // valid.
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        touchFile(url);
        return it->second->second;
    }
    auto fromFile = readFile(url);
    if (fromFile) {
        remember(*fromFile);
        touchFile(url);
    }
    return fromFile;
}

void HttpEngine::Cache::store(const HttpResponse& response) {
    std::lock_guard lock(m_mutex);
    remember(response);
    writeFile(response);
}

// Drops the old entry first, so a new answer too big for memory also removes the stale one.
void HttpEngine::Cache::remember(const HttpResponse& response) {
    if (auto it = m_byUrl.find(response.url); it != m_byUrl.end()) {
        m_bytes -= sizeOf(it->second->second);
        m_entries.erase(it->second);
        m_byUrl.erase(it);
    }
    auto size = sizeOf(response);
    if (size > m_memoryBytes) return;
    m_entries.emplace_front(response.url, response);
    // The flag describes one delivery, not the stored answer; the engine sets it on the copy it
    // gets from lookup.
    m_entries.front().second.fromCache = false;
    m_byUrl[response.url] = m_entries.begin();
    m_bytes += size;
    // With a limit of 100 and entries of 60 (oldest) and 30, adding 50 makes 140; dropping the 60
    // leaves 80 and the loop ends.
    while (m_bytes > m_memoryBytes && !m_entries.empty()) {
        m_bytes -= sizeOf(m_entries.back().second);
        m_byUrl.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

void HttpEngine::Cache::touchFile(const std::string& url) const {
    // A hit makes the file recently used, so pruning keeps it.
    if (m_folder.empty()) return;
    std::error_code ec;
    // The error code is ignored because an entry in memory can outlive its pruned file.
    std::filesystem::last_write_time(fileFor(url), std::filesystem::file_time_type::clock::now(), ec);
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
    // Extraction stops before the newline; get() consumes it, so the first getline below reads a
    // header name and not an empty line.
    if (!(in >> r.status >> headerCount) || in.get() != '\n' || headerCount > 1000) return std::nullopt;
    for (std::size_t i = 0; i < headerCount; ++i) {
        std::string name, value;
        if (!std::getline(in, name) || !std::getline(in, value)) return std::nullopt;
        r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (!(in >> bodySize) || in.get() != '\n') return std::nullopt;
    r.body.resize(bodySize);
    // The body is read by length, so it may hold newlines or zero bytes; a file cut short fails
    // here and counts as a miss.
    if (!in.read(r.body.data(), static_cast<std::streamsize>(bodySize))) return std::nullopt;
    return r;
}

void HttpEngine::Cache::writeFile(const HttpResponse& response) {
    if (m_folder.empty()) return;
    Error folderError;
    if (!makePrivateFolder(m_folder, &folderError)) {
        Log::warning("HttpEngine: no cache folder: %s", folderError.description.c_str());
        return;
    }
    std::ostringstream out;
    out << kMagic << '\n' << response.url << '\n' << response.status << '\n' << response.headers.size() << '\n';
    for (const auto& [name, value] : response.headers) out << name << '\n' << value << '\n';
    out << response.body.size() << '\n';
    out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
    std::string bytes = std::move(out).str();
    auto target = fileFor(response.url);
    std::error_code ec;
    // Measured before the write, which replaces the old file; a new file counts as 0.
    auto replaced = std::filesystem::file_size(target, ec);
    if (ec) replaced = 0;
    // Readers see the old file or the new one, never half of one.
    Error error;
    if (!writeFileAtomically(target, bytes, 0600, &error)) {
        Log::warning("HttpEngine: cache file not written: %s", error.description.c_str());
        return;
    }
    // With 1000 bytes counted, replacing a 300-byte file by 500 gives 1200. The min keeps the
    // unsigned subtraction from wrapping when the count is lower than the old file's size.
    if (m_diskUsed) *m_diskUsed = *m_diskUsed - std::min<std::size_t>(*m_diskUsed, replaced) + bytes.size();
    // The first successful write finds no count yet, so it scans the folder even when nothing
    // needs deleting.
    if (!m_diskUsed || *m_diskUsed > m_diskBytes) pruneFiles();
}

// Recounts the folder from scratch, which also corrects m_diskUsed for files changed from outside.
void HttpEngine::Cache::pruneFiles() {
    struct File {
        std::filesystem::path path;
        std::filesystem::file_time_type used;
        std::size_t size;
    };
    std::vector<File> files;
    std::size_t total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
        if (entry.path().extension() != ".cache") continue;
        std::error_code fileError;
        auto size = entry.file_size(fileError);
        auto used = entry.last_write_time(fileError);
        if (fileError) continue;
        files.push_back({entry.path(), used, size});
        total += size;
    }
    if (total > m_diskBytes) {
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.used < b.used; });
        for (const auto& file : files) {
            if (total <= m_diskBytes) break;
            // A file that cannot be removed stays in the total, so the loop goes on to the next
            // oldest.
            if (std::filesystem::remove(file.path, ec)) total -= file.size;
        }
    }
    m_diskUsed = total;
}

}  // namespace platform
