#include "crosspromo/CVCrossSelling2UserInfoImp.h"

#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/system/Digest.h"

#include <algorithm>
#include <cstdio>

std::shared_ptr<CVCrossSelling2UserInfoImp> CVCrossSelling2UserInfoImp::create(
    std::shared_ptr<const platform::DeviceInfo> deviceInfo, std::string bundleVersion) {
    if (!deviceInfo) deviceInfo = std::make_shared<platform::DeviceInfo>();
    return std::make_shared<CVCrossSelling2UserInfoImp>(std::move(deviceInfo), std::move(bundleVersion));
}

CVCrossSelling2UserInfoImp::CVCrossSelling2UserInfoImp(std::shared_ptr<const platform::DeviceInfo> deviceInfo,
                                                       std::string bundleVersion)
    : m_deviceInfo(std::move(deviceInfo)), m_bundleVersion(std::move(bundleVersion)) {}

platform::PlistDictionary CVCrossSelling2UserInfoImp::userSettings() {
    platform::PlistDictionary settings;
    if (auto version = appVersionString()) settings.set("at", *version);
    settings.set("dm", deviceModel());
    settings.set("dp", deviceDisplayText());
    settings.set("to", UTCOffset());
    if (auto country = countryCode()) settings.set("c", *country);
    settings.set("l", languageCode());
    if (auto identifier = locale()) settings.set("lc", *identifier);
    if (auto ugdid = UGDID()) settings.set("q", *ugdid);
    if (auto udid = UDID()) settings.set("u", *udid);
    if (auto os = OSVersionText()) settings.set("ot", *os);
    settings.set("ou", isUsingProviderUDID());
    return settings;
}

std::optional<std::string> CVCrossSelling2UserInfoImp::appVersionString() const {
    if (m_bundleVersion.empty()) return std::nullopt;
    return urlEncodeString(m_bundleVersion);
}

std::optional<std::string> CVCrossSelling2UserInfoImp::OSVersionText() const { return m_deviceInfo->osVersion(); }

std::string CVCrossSelling2UserInfoImp::deviceModel() const {
    return m_deviceInfo->hardwareModel().value_or("Just an Apple Computer");
}

std::string CVCrossSelling2UserInfoImp::deviceDisplayText() const {
    auto [width, height] = platform::DeviceInfo::screenSize();
    auto larger = static_cast<int>(std::max(width, height));
    auto smaller = static_cast<int>(std::min(width, height));
    return "." + std::to_string(larger) + "." + std::to_string(smaller);
}

int32_t CVCrossSelling2UserInfoImp::UTCOffset() const {
    return static_cast<int32_t>(platform::DeviceInfo::gmtOffsetSeconds());
}

std::optional<std::string> CVCrossSelling2UserInfoImp::countryCode() const { return platform::DeviceInfo::countryCode(); }

std::string CVCrossSelling2UserInfoImp::languageCode() const { return platform::DeviceInfo::languageCode(); }

std::optional<std::string> CVCrossSelling2UserInfoImp::locale() const {
    auto country = countryCode();
    if (!country) return std::nullopt;
    return languageCode() + "_" + *country;
}

std::optional<std::string> CVCrossSelling2UserInfoImp::UGDID() const {
    auto address = macaddress();
    if (!address || address->empty()) return std::nullopt;
    return platform::md5Hex(*address);
}

std::optional<std::string> CVCrossSelling2UserInfoImp::UDID() const { return m_deviceInfo->deviceIdentifier(); }

bool CVCrossSelling2UserInfoImp::isUsingProviderUDID() const {
    auto provided = m_deviceInfo->deviceIdentifier();
    auto udid = UDID();
    return provided && udid && *provided == *udid;
}

std::string CVCrossSelling2UserInfoImp::urlEncodeString(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0f]);
        }
    }
    return out;
}

std::optional<std::string> CVCrossSelling2UserInfoImp::macaddress() const {
    auto interface = m_deviceInfo->firstPhysicalInterface();
    if (!interface) {
        cvcs2::logWarning("Error: if_nametoindex error");
        return std::nullopt;
    }
    auto bytes = m_deviceInfo->hardwareAddress(*interface);
    if (!bytes) {
        cvcs2::logWarning("Error: sysctl, take 2");
        return std::nullopt;
    }
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", (*bytes)[0], (*bytes)[1], (*bytes)[2],
                  (*bytes)[3], (*bytes)[4], (*bytes)[5]);
    return std::string(text);
}
