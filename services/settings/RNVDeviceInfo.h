#pragma once

#include "platform/system/DeviceInfo.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

// Facts about the machine and the locale for the usage service, the feedback mail and the
// service clients. Callers use either name (RNMDeviceInfo is the same class).
// Threads: any.
class RNVDeviceInfo {
public:
    // A new upper-case UUID text on every call.
    static std::string guid();
    // Nothing when the firmware gives none or it is not readable.
    static std::optional<std::string> serialNumber();
    // "ll_CC", or "ll" when the locale names no country.
    static std::string currentLocale();
    static std::optional<std::string> currentCountryCode();
    // Empty when neither os-release nor the kernel could be read.
    static std::string OSVersion();
    // The device type the services expect: always "mac".
    static std::string deviceType();
    // Empty when unknown.
    static std::string hardwareModel();
    // Width and height of the main screen; 0 x 0 until the application sets its provider.
    static std::pair<double, double> screenSize();

    // Tests: the source of the machine facts; null goes back to the real machine.
    static void setDeviceInfo(std::shared_ptr<const platform::DeviceInfo> info);
};

using RNMDeviceInfo = RNVDeviceInfo;
