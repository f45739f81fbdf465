/*
 * Remembers one dictionary of attributes in memory and on disk. The file is read at most once
 * until reset, and an update replaces the cache first and then writes the file from it.
 */
#include "crosspromo/CVCrossSelling2LocalStorageImp.h"

#include "crosspromo/CVCrossSelling2Files.h"

std::shared_ptr<CVCrossSelling2LocalStorageImp> CVCrossSelling2LocalStorageImp::create() {
    return std::make_shared<CVCrossSelling2LocalStorageImp>();
}

platform::PlistDictionary CVCrossSelling2LocalStorageImp::storedAttributes() {
    if (m_storedAttributesCached) return *m_storedAttributesCached;
    // A missing file is cached as an empty dictionary too, so it is not looked for again.
    auto stored = cvcs2::readDictionaryFile(localAttributesPath()).value_or(platform::PlistDictionary());
    m_storedAttributesCached = stored;
    return stored;
}

void CVCrossSelling2LocalStorageImp::updateWithAttributes(const platform::PlistDictionary& attributes) {
    m_storedAttributesCached = attributes;
    saveAttributes();
}

std::filesystem::path CVCrossSelling2LocalStorageImp::localAttributesPath() {
    return cvcs2::libraryFolderPath() / "userAttributes.plist";
}

void CVCrossSelling2LocalStorageImp::saveAttributes() {
    // localAttributesPath does not create the folder, so it is made here before the write.
    cvcs2::libraryFolder();
    cvcs2::writeDictionaryFile(localAttributesPath(), m_storedAttributesCached.value_or(platform::PlistDictionary()));
}

void CVCrossSelling2LocalStorageImp::reset() {
    m_storedAttributesCached.reset();
    std::error_code ec;
    std::filesystem::remove(localAttributesPath(), ec);
}
