/*
 * Turns a ping kind and the gathered attributes into a ping object, and converts pings to and from
 * archive records. The kind's code is looked up first, because the matrix picks the attribute keys
 * by that code. encode and decode share the class name and the two field names, so a change to one
 * must be matched in the other or stored pings are lost.
 */
#include "crosspromo/CVCrossSelling2Ping.h"

std::optional<std::string> CVCrossSelling2Ping::identifierFromType(int64_t type) {
    switch (type) {
    case CVCrossSelling2PingTypeInitial: return "pi";
    case CVCrossSelling2PingTypeSession: return "ps";
    case CVCrossSelling2PingTypeUpdate: return "pu";
    case CVCrossSelling2PingTypeTracking: return "pt";
    case CVCrossSelling2PingTypePushToken: return "pk";
    case CVCrossSelling2PingTypeGoal: return "pg";
    default: return std::nullopt;
    }
}

std::shared_ptr<CVCrossSelling2Ping> CVCrossSelling2Ping::pingFromType(int64_t type,
                                                                       const platform::PlistDictionary& attributes,
                                                                       CVCrossSelling2AttributesMatrix& matrix) {
    auto code = identifierFromType(type);
    if (!code) return nullptr;
    platform::PlistDictionary selected;
    // If the matrix gives "i" and "tk" but only "i" was gathered, the ping holds "i", a null "tk"
    // and then "p"; the null keeps the key in the query.
    for (const auto& key : matrix.attributeKeysForPingType(*code, attributes)) {
        const platform::PlistValue* value = attributes.find(key);
        selected.set(key, value ? *value : platform::PlistValue(platform::PlistValue::Null{}));
    }
    selected.set("p", *code);
    return std::make_shared<CVCrossSelling2Ping>(*code, std::move(selected));
}

platform::ArchivedObject CVCrossSelling2Ping::encode() const {
    return {kClassName, platform::PlistDictionary{{"identifier", m_identifier}, {"attributes", m_attributes}}};
}

std::shared_ptr<CVCrossSelling2Ping> CVCrossSelling2Ping::decode(const platform::ArchivedObject& object) {
    if (object.className != kClassName) return nullptr;
    const platform::PlistValue* identifier = object.fields.find("identifier");
    const platform::PlistValue* attributes = object.fields.find("attributes");
    // Each lookup is tested before it is dereferenced, so a damaged record gives null rather than
    // a half-filled ping.
    if (!identifier || !identifier->string() || !attributes || !attributes->dictionary()) return nullptr;
    return std::make_shared<CVCrossSelling2Ping>(*identifier->string(), *attributes->dictionary());
}
