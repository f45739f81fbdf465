#pragma once

#include "platform/foundation/PlistValue.h"

#include <string>
#include <vector>

// The collaborators of the manager, as interfaces so tests can put fakes in their place.
// Threads: the library queue, except the matrix's first load inside the start request.

class CVCrossSelling2UserInfo {
public:
    virtual ~CVCrossSelling2UserInfo() = default;
    // The device and application attributes, fresh on every call.
    virtual platform::PlistDictionary userSettings() = 0;
};

class CVCrossSelling2DeveloperInfoProvider {
public:
    virtual ~CVCrossSelling2DeveloperInfoProvider() = default;
    virtual platform::PlistDictionary developerSettings() = 0;
};

class CVCrossSelling2LocalStorage {
public:
    virtual ~CVCrossSelling2LocalStorage() = default;
    virtual platform::PlistDictionary storedAttributes() = 0;
    virtual void updateWithAttributes(const platform::PlistDictionary& attributes) = 0;
};

class CVCrossSelling2AttributesMatrix {
public:
    virtual ~CVCrossSelling2AttributesMatrix() = default;
    virtual platform::PlistValue identifier() const = 0;
    // The attribute keys a ping of this kind carries, in the matrix entry's order, then "mx"
    // when the gathered attributes hold it.
    virtual std::vector<std::string> attributeKeysForPingType(const std::string& pingType,
                                                              const platform::PlistDictionary& baseAttributes) = 0;
    virtual bool updateWithDictionary(const platform::PlistDictionary& dictionary, const std::string& mxKey) = 0;
    virtual void loadMatrix() = 0;
};
