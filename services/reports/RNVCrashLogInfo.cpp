/*
 * Keeps the last played entity and chosen country as texts in one shared map. Each register call
 * overwrites its own key, then sends the whole map on, even when the value is unchanged.
 */
#include "services/reports/RNVCrashLogInfo.h"

#include "platform/system/CrashContext.h"

RNVCrashLogInfo& RNVCrashLogInfo::sharedInstance() {
    static RNVCrashLogInfo instance;
    return instance;
}

void RNVCrashLogInfo::registerEntityIsRadio(bool isRadio) {
    sharedInstance().m_logDictionary[kLastEntityIsRadio] = isRadio ? "1" : "0";
    saveRepresentation();
}

void RNVCrashLogInfo::registerEntityIDPlayed(int32_t entityID) {
    sharedInstance().m_logDictionary[kLastEntityId] = std::to_string(entityID);
    saveRepresentation();
}

void RNVCrashLogInfo::registerCountryCode(const std::optional<std::string>& countryCode) {
    sharedInstance().m_logDictionary[kLastCountryCode] = countryCode.value_or(kInvalidCountryCode);
    saveRepresentation();
}

void RNVCrashLogInfo::saveRepresentation() {
    auto& info = sharedInstance();
    // A fact not yet registered has no key here, so nothing is sent for it rather than an empty
    // value.
    for (const auto& [key, value] : info.m_logDictionary) {
        if (info.m_reporter)
            info.m_reporter(key, value);
        else
            platform::CrashContext::setValue(key, value);
    }
}

void RNVCrashLogInfo::setReporterForTesting(Reporter reporter) {
    auto& info = sharedInstance();
    info.m_reporter = std::move(reporter);
    info.m_logDictionary.clear();
}
