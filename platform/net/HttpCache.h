#pragma once

#include "platform/net/HttpEngine.h"

#include <list>
#include <mutex>
#include <unordered_map>

namespace platform {

// The response cache of one engine: successful GET answers by URL, in memory (least recently
// used first out, bounded in bytes) and, when a folder is given, in files that outlive the process.
//
// Threads: the engine's worker thread looks up and stores; the engine is created and destroyed
// elsewhere. Every member takes the mutex.
struct HttpEngine::Cache {
    Cache(std::string folder, std::size_t memoryBytes);

    std::optional<HttpResponse> lookup(const std::string& url);
    void store(const HttpResponse& response);

private:
    using Entry = std::pair<std::string, HttpResponse>;
    void remember(const HttpResponse& response);
    std::string fileFor(const std::string& url) const;
    std::optional<HttpResponse> readFile(const std::string& url) const;
    void writeFile(const HttpResponse& response) const;

    const std::string m_folder;
    const std::size_t m_memoryBytes;
    std::mutex m_mutex;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_byUrl;
    std::size_t m_bytes = 0;
};

}  // namespace platform
