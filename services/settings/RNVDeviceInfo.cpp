/*
 * Answers questions about the machine and the locale by passing them on to platform::DeviceInfo.
 * Serial number, system version and hardware model come from one shared object, made at first use
 * and guarded by a mutex. Locale, country and screen size come from static functions, so
 * setDeviceInfo does not change them.
 */
#include "services/settings/RNVDeviceInfo.h"

#include "platform/system/Digest.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<const platform::DeviceInfo> g_info;

// Returns shared ownership, so a caller's object stays alive even if setDeviceInfo replaces it
// meanwhile.
std::shared_ptr<const platform::DeviceInfo> info() {
    std::lock_guard lock(g_mutex);
    if (!g_info) g_info = std::make_shared<platform::DeviceInfo>();
    return g_info;
}

}  // namespace

std::string RNVDeviceInfo::guid() { return platform::newUuidString(); }
std::optional<std::string> RNVDeviceInfo::serialNumber() { return info()->serialNumber(); }
std::string RNVDeviceInfo::currentLocale() { return platform::DeviceInfo::localeIdentifier(); }
std::optional<std::string> RNVDeviceInfo::currentCountryCode() { return platform::DeviceInfo::countryCode(); }
std::string RNVDeviceInfo::OSVersion() { return info()->osVersion().value_or(""); }
std::string RNVDeviceInfo::deviceType() { return "mac"; }
std::string RNVDeviceInfo::hardwareModel() { return info()->hardwareModel().value_or(""); }
std::pair<double, double> RNVDeviceInfo::screenSize() { return platform::DeviceInfo::screenSize(); }

void RNVDeviceInfo::setDeviceInfo(std::shared_ptr<const platform::DeviceInfo> source) {
    std::lock_guard lock(g_mutex);
    g_info = std::move(source);
}

