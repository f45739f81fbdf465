/*
 * Builds the caching HTTP engine for pictures on the catalogue service host.
 */
#include "data/provider/RNVPelmarImageEngine.h"

#include "data/provider/RNVDataProviderSettings.h"

std::shared_ptr<platform::HttpEngine> RNVPelmarImageEngine::create(std::string cacheFolder) {
    platform::HttpEngine::Options options;
    options.cache = true;
    options.cacheFolder =
        cacheFolder.empty() ? platform::HttpEngine::defaultCacheFolder("RNVPelmarImageEngine") : std::move(cacheFolder);
    // Scheme and host are read once, here. A settings item installed later does not move an
    // existing engine to another host, so it must be set before the first sharedInstance() call.
    return platform::HttpEngine::create(RNVDataProviderSettings::scheme() + "://" + RNVDataProviderSettings::host(),
                                        std::move(options));
}

std::shared_ptr<platform::HttpEngine> RNVPelmarImageEngine::sharedInstance() {
    // Never released: the panel's pictures load through it until the process ends.
    static const auto* engine = new std::shared_ptr<platform::HttpEngine>(create());
    return *engine;
}
