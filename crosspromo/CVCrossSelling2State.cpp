/*
 * Keeps the values received from the server, the push token and the reached goals in memory and in
 * state.plist, and merges them into the attributes of outgoing pings. The file is read on first
 * need through loadIfNeeded, and each change writes the whole state back. A reply can bring server
 * values, a matrix definition or both; a new matrix raises a flag that attributesFromUserSettings
 * uses up by adding "mx" once. No lock protects the members, so calls must not overlap.
 */
#include "crosspromo/CVCrossSelling2State.h"

#include "crosspromo/CVCrossSelling2Files.h"

#include <chrono>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

constexpr char kKeyMatrixUpdated[] = "cvcs2_matrix_updated";
constexpr char kKeyTokenCreationTime[] = "cvcs2_token_creation_time";
constexpr char kKeyReachedGoals[] = "cvcs2_reached_goals";
constexpr double kTokenLifetime = 86400.0;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The key is the low 32 bits read as a signed number: 7 gives "7" and 4294967295 gives "-1".
// Marking and looking up must both go through here, or a stored goal would not be found again.
std::string goalKey(uint64_t goal) { return std::to_string(static_cast<int32_t>(goal)); }

}  // namespace

std::shared_ptr<CVCrossSelling2State> CVCrossSelling2State::create() { return std::make_shared<CVCrossSelling2State>(); }

std::filesystem::path CVCrossSelling2State::statePath() { return cvcs2::libraryFolderPath() / "state.plist"; }

bool CVCrossSelling2State::isAcceptedServerValue(const PlistValue& value) {
    if (value.integer() || value.real()) return true;
    return value.string() && cvcs2::isWritableText(*value.string());
}

// Returns 0 when the reply held nothing usable, 2 for server values and 1 for a matrix. A reply
// with both has both applied and returns 1, since the matrix is handled last.
int64_t CVCrossSelling2State::receivedServerResponse(const PlistDictionary& response) {
    int64_t result = 0;
    if (areServerProvidedAttributesPresentInResponse(response)) {
        updateServerProvidedAttributesFromResponse(response);
        save();
        result = 2;
    }
    if (isMatrixUpdatedDefinitionPresentInServerResponse(response)) {
        updateMatrixDefinitionFromServerResponse(response);
        save();
        result = 1;
    }
    return result;
}

void CVCrossSelling2State::attributesMatrixWasUpdated() {
    m_wasMatrixDefinitionUpdated = true;
    save();
}

bool CVCrossSelling2State::areServerProvidedAttributesDefined() {
    loadIfNeeded();
    // All three must be known here, while a reply counts as soon as it brings one of them; they
    // may arrive over several replies.
    return m_IDID && m_deviceModelHash && m_deviceType;
}

PlistDictionary CVCrossSelling2State::attributesFromUserSettings(const PlistDictionary& userSettings) {
    loadIfNeeded();
    PlistDictionary attributes = userSettings;
    attributes.set("i", m_IDID.value_or(PlistValue::Null{}));
    // An unknown "dm" is left out, so one from userSettings would remain, whereas "i", "dt" and
    // "tk" are set to null when unknown. All are set after the copy and so win over user settings
    // of the same name.
    if (m_deviceModelHash) attributes.set("dm", *m_deviceModelHash);
    attributes.set("dt", m_deviceType.value_or(PlistValue::Null{}));
    attributes.set("tk", m_token ? PlistValue(*m_token) : PlistValue(PlistValue::Null{}));
    // This makes the method more than a read: the first call after a matrix update carries "mx"
    // and the second does not. A caller that discards the result loses the announcement, because
    // the cleared flag is saved at once.
    if (m_wasMatrixDefinitionUpdated) {
        if (m_attributesMatrix) attributes.set("mx", m_attributesMatrix->identifier());
        m_wasMatrixDefinitionUpdated = false;
        save();
    }
    return attributes;
}

void CVCrossSelling2State::reset() {
    // Only what came from the server is cleared. The token, its time and the reached goals keep
    // their values in memory and are written out again.
    m_wasMatrixDefinitionUpdated = false;
    m_IDID.reset();
    m_deviceModelHash.reset();
    m_deviceType.reset();
    save();
}

// Only values that can be stored count: a null or a value of another type is ignored, so that
// state.plist can always be written.
bool CVCrossSelling2State::areServerProvidedAttributesPresentInResponse(const PlistDictionary& response) const {
    for (const char* key : {"i", "dm", "dt"})
        if (const PlistValue* value = response.find(key); value && isAcceptedServerValue(*value)) return true;
    return false;
}

void CVCrossSelling2State::updateServerProvidedAttributesFromResponse(const PlistDictionary& response) {
    auto take = [&](const char* key, std::optional<PlistValue>& member) {
        // A key that is absent or not accepted leaves the member as it was, so a partial reply
        // does not wipe earlier values.
        if (const PlistValue* value = response.find(key); value && isAcceptedServerValue(*value)) member = *value;
    };
    take("i", m_IDID);
    take("dm", m_deviceModelHash);
    take("dt", m_deviceType);
}

void CVCrossSelling2State::loadIfNeeded() {
    if (!m_alreadyLoaded) load();
}

bool CVCrossSelling2State::isMatrixUpdatedDefinitionPresentInServerResponse(const PlistDictionary& response) const {
    const PlistValue* mx = response.find("mx");
    return mx && mx->dictionary();
}

void CVCrossSelling2State::updateMatrixDefinitionFromServerResponse(const PlistDictionary& response) {
    if (m_attributesMatrix) m_attributesMatrix->updateWithDictionary(response, "mx");
    attributesMatrixWasUpdated();
}

void CVCrossSelling2State::registerNotificationToken(const std::string& token) {
    std::string cleaned = cleanTokenString(token);
    // A token that could not be written to the file is ignored, and the previous token and its
    // time stay in force.
    if (!cvcs2::isWritableText(cleaned)) return;
    m_token = std::move(cleaned);
    m_tokenCreationTime = nowSeconds();
    save();
}

bool CVCrossSelling2State::shouldReplaceTokenWith(const std::string& token) const {
    // An unchanged token is also replaced once it has outlived kTokenLifetime, so it gets
    // registered anew from time to time.
    return isDifferentThanCurrentToken(token) || isCurrentTokenOutdated();
}

bool CVCrossSelling2State::isDifferentThanCurrentToken(const std::string& token) const {
    // m_token is stored cleaned, so the new token must be cleaned before comparing; otherwise "<ab
    // cd>" would always differ from the stored "abcd".
    return !m_token || cleanTokenString(token) != *m_token;
}

bool CVCrossSelling2State::isCurrentTokenOutdated() const {
    // Zero stands for no known creation time, and such a token counts as outdated. Otherwise, one
    // created at 1000 is still current at 87400 and outdated just after.
    if (m_tokenCreationTime == 0) return true;
    return nowSeconds() - m_tokenCreationTime > kTokenLifetime;
}

std::string CVCrossSelling2State::cleanTokenString(const std::string& token) {
    std::string cleaned;
    for (char c : token)
        if (c != ' ' && c != '<' && c != '>') cleaned.push_back(c);
    return cleaned;
}

void CVCrossSelling2State::load() {
    if (auto stored = cvcs2::readDictionaryFile(statePath())) {
        auto take = [&](const char* key, std::optional<PlistValue>& member) {
            // The file only fills gaps: a value already in memory, set before the first load, is
            // newer and is kept.
            if (const PlistValue* value = stored->find(key); value && !member && isAcceptedServerValue(*value))
                member = *value;
        };
        take("i", m_IDID);
        take("dm", m_deviceModelHash);
        take("dt", m_deviceType);
        if (const PlistValue* token = stored->find("tk"); token && token->string() && !m_token) m_token = *token->string();
        if (const PlistValue* time = stored->find(kKeyTokenCreationTime); time && m_tokenCreationTime == 0) {
            if (time->real())
                m_tokenCreationTime = *time->real();
            else if (time->integer())
                m_tokenCreationTime = static_cast<double>(*time->integer());
        }
        if (const PlistValue* updated = stored->find(kKeyMatrixUpdated)) {
            if (updated->boolean())
                m_wasMatrixDefinitionUpdated = *updated->boolean();
            else if (updated->integer())
                m_wasMatrixDefinitionUpdated = *updated->integer() != 0;
        }
        // Goals that could not be written back are dropped as a whole, as they would make each
        // later save fail.
        if (const PlistValue* goals = stored->find(kKeyReachedGoals);
            goals && goals->dictionary() && cvcs2::isWritableValue(*goals))
            m_goalsReached = *goals->dictionary();
    }
    // Set even when the file is missing or unreadable, so that loadIfNeeded does not try again on
    // each call.
    m_alreadyLoaded = true;
}

void CVCrossSelling2State::save() {
    PlistDictionary state;
    // The dictionary is built from nothing and replaces the file, so a new member must be added
    // both here and in load. Unset values are left out rather than written as null, and load takes
    // a missing key as unset.
    state.set(kKeyMatrixUpdated, m_wasMatrixDefinitionUpdated);
    if (m_deviceModelHash) state.set("dm", *m_deviceModelHash);
    if (m_deviceType) state.set("dt", *m_deviceType);
    if (m_IDID) state.set("i", *m_IDID);
    if (m_token) state.set("tk", *m_token);
    if (m_tokenCreationTime != 0) state.set(kKeyTokenCreationTime, m_tokenCreationTime);
    if (m_goalsReached) state.set(kKeyReachedGoals, *m_goalsReached);
    cvcs2::libraryFolder();
    cvcs2::writeDictionaryFile(statePath(), state);
}

bool CVCrossSelling2State::wasGoalAlreadyReached(uint64_t goal) const {
    if (!m_goalsReached) return false;
    const PlistValue* reached = m_goalsReached->find(goalKey(goal));
    if (!reached) return false;
    // Both a boolean and a number are understood, any number but 0 meaning reached. A value of
    // another type counts as not reached.
    if (reached->boolean()) return *reached->boolean();
    if (reached->integer()) return *reached->integer() != 0;
    return false;
}

void CVCrossSelling2State::markGoalAsReached(uint64_t goal) {
    // The dictionary is made with the first goal, so until then save writes no goals key. Marking
    // the same goal again just sets the same entry.
    if (!m_goalsReached) m_goalsReached = PlistDictionary();
    m_goalsReached->set(goalKey(goal), true);
    save();
}
