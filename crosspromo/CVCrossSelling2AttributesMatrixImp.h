#pragma once

#include "crosspromo/CVCrossSelling2Protocols.h"

#include <filesystem>
#include <memory>
#include <optional>

// Which attributes each ping kind carries, from the server ("mx") or the built-in default (id 5),
// kept in matrix.plist.
// Threads: created (and first loaded) inside the start request, used on the library queue after.
class CVCrossSelling2AttributesMatrixImp : public CVCrossSelling2AttributesMatrix {
public:
    // Loads the matrix at once.
    static std::shared_ptr<CVCrossSelling2AttributesMatrixImp> create();

    platform::PlistValue identifier() const override { return m_identifier; }
    std::vector<std::string> attributeKeysForPingType(const std::string& pingType,
                                                      const platform::PlistDictionary& baseAttributes) override;
    bool updateWithDictionary(const platform::PlistDictionary& dictionary, const std::string& mxKey) override;
    void loadMatrix() override;

    bool internalUpdateWithDictionary(const platform::PlistDictionary& dictionary, const std::string& mxKey);
    void saveMatrix();
    static void addRequiredAttributesToActivatedAttributes(std::vector<std::string>& activated,
                                                           const platform::PlistDictionary& baseAttributes);
    void updateMatrixWithActivatedAttribute(const std::string& attribute, const std::string& pingType);
    void updateMatrixWithDeactivatedAttribute(const std::string& attribute, const std::string& pingType);
    void reset();

    const std::optional<platform::PlistDictionary>& attributes() const { return m_attributes; }

    // The library folder (made when missing), the matrix file in it, and removing that file.
    static std::filesystem::path localStoragePath();
    static std::filesystem::path localMatrixPath();
    static void cleanLocalStorage();

    // The built-in matrix, {"mx": {"id": 5, "data": [...]}}.
    static platform::PlistDictionary defaultMatrix();
    static constexpr int64_t kMinimumIdentifier = 5;

private:
    platform::PlistValue m_identifier = int64_t{0};
    std::optional<platform::PlistDictionary> m_attributes;
};
