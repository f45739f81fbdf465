#pragma once

#include "crosspromo/CVCrossSelling2Protocols.h"

#include <cstdint>
#include <memory>

// The library's own attribute: {"k": 1040501}, its version number (text form "4.5.1").
// Threads: any (no state).
class CVCrossSelling2DeveloperInfoProviderImp : public CVCrossSelling2DeveloperInfoProvider {
public:
    static std::shared_ptr<CVCrossSelling2DeveloperInfoProviderImp> create();

    platform::PlistDictionary developerSettings() override;
    static int64_t sdkVersion() { return 1040501; }
    void reset() {}
};
