#pragma once

#include "platform/net/HttpEngine.h"

#include <memory>

// The engine on the catalogue service host from which the panel's remote pictures are fetched:
// no header fields, response cache on (memory and a file store in the cache folder).
// Threads: any (the engine is).
class RNVPelmarImageEngine {
public:
    // Made on first use.
    static std::shared_ptr<platform::HttpEngine> sharedInstance();
    // A new engine as the shared one is made; the cache folder defaults to the engine's own.
    static std::shared_ptr<platform::HttpEngine> create(std::string cacheFolder = {});
};
