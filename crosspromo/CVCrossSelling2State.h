#pragma once

#include "crosspromo/CVCrossSelling2Protocols.h"
#include "platform/foundation/PlistValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What the library keeps between launches: the values the server assigned ("i", "dm", "dt"), the
// push token, the reached goals and the matrix-updated flag, in state.plist.
// Threads: the library queue only.
class CVCrossSelling2State {
public:
    static std::shared_ptr<CVCrossSelling2State> create();

    // 2 when the reply brought server values (a session ping follows), 1 when it brought a matrix,
    // else 0.
    int64_t receivedServerResponse(const platform::PlistDictionary& response);
    void attributesMatrixWasUpdated();
    bool areServerProvidedAttributesDefined();
    platform::PlistDictionary attributesFromUserSettings(const platform::PlistDictionary& userSettings);
    void reset();

    bool areServerProvidedAttributesPresentInResponse(const platform::PlistDictionary& response) const;
    void updateServerProvidedAttributesFromResponse(const platform::PlistDictionary& response);
    void loadIfNeeded();
    bool isMatrixUpdatedDefinitionPresentInServerResponse(const platform::PlistDictionary& response) const;
    void updateMatrixDefinitionFromServerResponse(const platform::PlistDictionary& response);

    void registerNotificationToken(const std::string& token);
    bool shouldReplaceTokenWith(const std::string& token) const;
    bool isDifferentThanCurrentToken(const std::string& token) const;
    bool isCurrentTokenOutdated() const;
    static std::string cleanTokenString(const std::string& token);

    void load();
    void save();

    bool wasGoalAlreadyReached(uint64_t goal) const;
    void markGoalAsReached(uint64_t goal);

    // A server value is kept only as a text or a number (anything else could not be written).
    static bool isAcceptedServerValue(const platform::PlistValue& value);

    bool wasMatrixDefinitionUpdated() const { return m_wasMatrixDefinitionUpdated; }
    void setWasMatrixDefinitionUpdated(bool updated) { m_wasMatrixDefinitionUpdated = updated; }
    const std::optional<platform::PlistValue>& deviceModelHash() const { return m_deviceModelHash; }
    void setDeviceModelHash(std::optional<platform::PlistValue> value) { m_deviceModelHash = std::move(value); }
    const std::optional<platform::PlistValue>& deviceType() const { return m_deviceType; }
    void setDeviceType(std::optional<platform::PlistValue> value) { m_deviceType = std::move(value); }
    const std::optional<platform::PlistValue>& IDID() const { return m_IDID; }
    void setIDID(std::optional<platform::PlistValue> value) { m_IDID = std::move(value); }
    bool alreadyLoaded() const { return m_alreadyLoaded; }
    const std::shared_ptr<CVCrossSelling2AttributesMatrix>& attributesMatrix() const { return m_attributesMatrix; }
    void setAttributesMatrix(std::shared_ptr<CVCrossSelling2AttributesMatrix> matrix) {
        m_attributesMatrix = std::move(matrix);
    }
    const std::optional<std::string>& token() const { return m_token; }
    double tokenCreationTime() const { return m_tokenCreationTime; }
    void setTokenCreationTime(double time) { m_tokenCreationTime = time; }
    const std::optional<platform::PlistDictionary>& goalsReached() const { return m_goalsReached; }

    static std::filesystem::path statePath();

private:
    bool m_wasMatrixDefinitionUpdated = false;
    std::optional<platform::PlistValue> m_deviceModelHash;
    std::optional<platform::PlistValue> m_deviceType;
    std::optional<platform::PlistValue> m_IDID;
    bool m_alreadyLoaded = false;
    std::shared_ptr<CVCrossSelling2AttributesMatrix> m_attributesMatrix;
    std::optional<std::string> m_token;
    double m_tokenCreationTime = 0;
    std::optional<platform::PlistDictionary> m_goalsReached;
};
