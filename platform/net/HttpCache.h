#pragma once

#include "platform/net/HttpEngine.h"

#include <list>
#include <optional>
#include <mutex>
#include <unordered_map>

namespace platform {

// The response cache of one engine: successful GET answers by URL, in memory (least recently
// used first out, bounded in bytes) and, when a folder is given, in files that outlive the process.
// The files are the user's: owner-only (0600 in a 0700 folder); their total is bounded too, the
// least recently used (by file time, renewed on each hit) going first.
//
// Threads: the engine's worker thread looks up and stores; the engine is created and destroyed
// elsewhere. Every member takes the mutex.
struct HttpEngine::Cache {
    Cache(std::string folder, std::size_t memoryBytes, std::size_t diskBytes);

    std::optional<HttpResponse> lookup(const std::string& url);
    void store(const HttpResponse& response);

private:
    using Entry = std::pair<std::string, HttpResponse>;
    void remember(const HttpResponse& response);
    std::string fileFor(const std::string& url) const;
    std::optional<HttpResponse> readFile(const std::string& url) const;
    void writeFile(const HttpResponse& response);
    void pruneFiles();
    void touchFile(const std::string& url) const;

    const std::string m_folder;
    const std::size_t m_memoryBytes;
    const std::size_t m_diskBytes;
    // Bytes in the folder's files as last counted plus those written since; unknown at first.
    std::optional<std::size_t> m_diskUsed;
    std::mutex m_mutex;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_byUrl;
    std::size_t m_bytes = 0;
};

}  // namespace platform
