#pragma once

#include "crosspromo/CVCrossSelling2Protocols.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PlistValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Ping kinds; their codes travel as "p".
enum CVCrossSelling2PingType : int64_t {
    CVCrossSelling2PingTypeInitial = 1,
    CVCrossSelling2PingTypeSession = 2,
    CVCrossSelling2PingTypeUpdate = 3,
    CVCrossSelling2PingTypeTracking = 4,
    CVCrossSelling2PingTypePushToken = 5,
    CVCrossSelling2PingTypeGoal = 6,
};

// One request to the cross-promotion server: its kind code and its query attributes. Two pings are
// the same ping only when they are the same object (compare the pointers).
// Threads: immutable after creation; any thread.
class CVCrossSelling2Ping {
public:
    static constexpr const char* kClassName = "CVCrossSelling2Ping";

    // Nothing for a kind without a code. The keys are those the matrix activates for the code;
    // a key that was not gathered gets the null value; "p" = the code comes last.
    static std::shared_ptr<CVCrossSelling2Ping> pingFromType(int64_t type, const platform::PlistDictionary& attributes,
                                                             CVCrossSelling2AttributesMatrix& matrix);
    static std::optional<std::string> identifierFromType(int64_t type);

    CVCrossSelling2Ping(std::string identifier, platform::PlistDictionary attributes)
        : m_identifier(std::move(identifier)), m_attributes(std::move(attributes)) {}

    const std::string& identifier() const { return m_identifier; }
    const platform::PlistDictionary& attributes() const { return m_attributes; }
    std::string description() const { return "Ping " + m_identifier; }

    platform::ArchivedObject encode() const;
    // Nothing when the record lacks a text "identifier" or a dictionary "attributes".
    static std::shared_ptr<CVCrossSelling2Ping> decode(const platform::ArchivedObject& object);

private:
    std::string m_identifier;
    platform::PlistDictionary m_attributes;
};
