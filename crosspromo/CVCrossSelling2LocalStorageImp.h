#pragma once

#include "crosspromo/CVCrossSelling2Protocols.h"

#include <filesystem>
#include <memory>
#include <optional>

// The user attributes sent with the last ping, in userAttributes.plist, so the start can tell
// whether they changed.
// Threads: the library queue only.
class CVCrossSelling2LocalStorageImp : public CVCrossSelling2LocalStorage {
public:
    static std::shared_ptr<CVCrossSelling2LocalStorageImp> create();

    // The cache, else the file (an empty dictionary when there is none or it is unreadable).
    platform::PlistDictionary storedAttributes() override;
    // Becomes the cache and is written to the file.
    void updateWithAttributes(const platform::PlistDictionary& attributes) override;

    static std::filesystem::path localAttributesPath();
    void saveAttributes();
    void reset();

private:
    std::optional<platform::PlistDictionary> m_storedAttributesCached;
};
