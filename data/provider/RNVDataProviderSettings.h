#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The values every client of the catalogue service needs: host, base path and Authorization value.
class RNVDataProviderSettingsItem {
public:
    virtual ~RNVDataProviderSettingsItem() = default;
    virtual std::string host() const = 0;
    virtual std::string baseURLPath() const = 0;
    virtual std::string authenticationToken() const = 0;
    virtual std::optional<std::string> databaseInitScriptFilePath() const = 0;
    // "https" unless plain http is configured.
    virtual std::string scheme() const { return "https"; }
};

// The built-in item: host, token and scheme come from the service settings file (ServiceSettings),
// read once when the item is made.
class DefaultDataProviderSettingsItem : public RNVDataProviderSettingsItem {
public:
    static std::shared_ptr<DefaultDataProviderSettingsItem> create();

    std::string host() const override { return m_host; }
    std::string baseURLPath() const override { return "/api/v1/pelmar/"; }
    // "Token <token>".
    std::string authenticationToken() const override { return "Token " + m_token; }
    // The resource "PelmarOSX_InitScript.sql"; nothing when it is missing.
    std::optional<std::string> databaseInitScriptFilePath() const override;
    std::string scheme() const override { return m_scheme; }

private:
    std::string m_host;
    std::string m_scheme;
    std::string m_token;
};

// The current settings item.
// Threads: any; the item is swapped and read under m_mutex.
class RNVDataProviderSettings {
public:
    static std::shared_ptr<RNVDataProviderSettings> sharedInstance();

    // Each asks the current item anew.
    static std::string host();
    static std::string baseURLPath();
    static std::string authenticationToken();
    static std::optional<std::string> databaseInitScriptFilePath();
    static std::string scheme();
    // Later calls answer from the new item; an engine already made keeps what it was made with.
    static void setSettingsItem(std::shared_ptr<RNVDataProviderSettingsItem> item);

    RNVDataProviderSettings();
    std::shared_ptr<RNVDataProviderSettingsItem> setSettingsItem() const;
    void setSetSettingsItem(std::shared_ptr<RNVDataProviderSettingsItem> item);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<RNVDataProviderSettingsItem> m_setSettingsItem;
};
