#pragma once

#include "data/provider/RNVDataProvider.h"

// Points the data provider at test folders and catches its start-up errors.
class RNVDataProviderTestPeer {
public:
    static void setWorkingDirectory(const std::filesystem::path& path) { RNVDataProvider::hooks().workingDirectory = path; }
    static void setResourceDirectory(const std::filesystem::path& path) {
        RNVDataProvider::hooks().resourceDirectory = path;
    }
    static void setStartupErrorHandler(std::function<void(const std::string&)> handler) {
        RNVDataProvider::hooks().startupError = std::move(handler);
    }
    static void setBeforeRename(std::function<bool()> hook) { RNVDataProvider::hooks().beforeRename = std::move(hook); }
    // Drops the shared instance and every hook.
    static void reset() {
        RNVDataProvider::hooks() = {};
        auto& slot = RNVDataProvider::instance();
        std::lock_guard guard(slot.mutex);
        slot.provider.reset();
    }
};
