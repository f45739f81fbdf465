#pragma once

#include "crosspromo/CVCrossSelling2Protocols.h"
#include "platform/system/DeviceInfo.h"

#include <memory>
#include <optional>
#include <string>

// The device and application attributes of every ping. Each key is present only when its value
// could be obtained, except "ou", which is always there.
// Threads: the library queue (reads files and the environment at each call).
class CVCrossSelling2UserInfoImp : public CVCrossSelling2UserInfo {
public:
    // The facts come from deviceInfo (the real machine by default); bundleVersion is the version
    // of the program the library is linked into ("at" is left out when it declares none).
    static std::shared_ptr<CVCrossSelling2UserInfoImp> create(
        std::shared_ptr<const platform::DeviceInfo> deviceInfo = nullptr, std::string bundleVersion = "");

    platform::PlistDictionary userSettings() override;

    std::optional<std::string> appVersionString() const;
    std::optional<std::string> OSVersionText() const;
    std::string deviceModel() const;
    std::string deviceDisplayText() const;
    int32_t UTCOffset() const;
    std::optional<std::string> countryCode() const;
    std::string languageCode() const;
    std::optional<std::string> locale() const;
    std::optional<std::string> UGDID() const;
    std::optional<std::string> UDID() const;
    bool isUsingProviderUDID() const;
    // Percent-escapes every byte except letters, digits, "-", ".", "_" and "~".
    static std::string urlEncodeString(const std::string& text);
    // The hardware address of the first physical interface as "%02X:%02X:%02X:%02X:%02X:%02X".
    std::optional<std::string> macaddress() const;
    void reset() {}

    CVCrossSelling2UserInfoImp(std::shared_ptr<const platform::DeviceInfo> deviceInfo, std::string bundleVersion);

private:
    std::shared_ptr<const platform::DeviceInfo> m_deviceInfo;
    std::string m_bundleVersion;
};
