/*
 * Answers where the catalogue service is and how to authenticate, through one process-wide holder
 * whose settings item can be swapped at run time. Each static getter copies the current item's
 * pointer under the mutex, then calls the item with the lock released. First use of the holder
 * makes the default item, which loads the service settings once and does not see later edits of
 * the file. An installed item must not be null, since the getters call through the pointer
 * unchecked.
 */
#include "data/provider/RNVDataProviderSettings.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/ServiceSettings.h"

#include <filesystem>

std::shared_ptr<DefaultDataProviderSettingsItem> DefaultDataProviderSettingsItem::create() {
    auto item = std::make_shared<DefaultDataProviderSettingsItem>();
    ServiceSettings settings = ServiceSettings::load();
    item->m_host = std::move(settings.host);
    item->m_scheme = std::move(settings.scheme);
    item->m_token = std::move(settings.token);
    return item;
}

std::optional<std::string> DefaultDataProviderSettingsItem::databaseInitScriptFilePath() const {
    std::filesystem::path path = RNVDataProvider::resourceDirectory() / "PelmarOSX_InitScript.sql";
    std::error_code error;
    // The error_code overload makes a failed lookup answer false instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path.string();
}

RNVDataProviderSettings::RNVDataProviderSettings() : m_setSettingsItem(DefaultDataProviderSettingsItem::create()) {}

std::shared_ptr<RNVDataProviderSettings> RNVDataProviderSettings::sharedInstance() {
    static std::shared_ptr<RNVDataProviderSettings> instance = std::make_shared<RNVDataProviderSettings>();
    return instance;
}

std::shared_ptr<RNVDataProviderSettingsItem> RNVDataProviderSettings::setSettingsItem() const {
    std::lock_guard guard(m_mutex);
    // The returned copy keeps the item alive for a caller even if another thread swaps it
    // meanwhile. Two getters called in a row may therefore answer from different items.
    return m_setSettingsItem;
}

void RNVDataProviderSettings::setSetSettingsItem(std::shared_ptr<RNVDataProviderSettingsItem> item) {
    std::lock_guard guard(m_mutex);
    m_setSettingsItem = std::move(item);
}

std::string RNVDataProviderSettings::host() { return sharedInstance()->setSettingsItem()->host(); }
std::string RNVDataProviderSettings::baseURLPath() { return sharedInstance()->setSettingsItem()->baseURLPath(); }
std::string RNVDataProviderSettings::authenticationToken() {
    return sharedInstance()->setSettingsItem()->authenticationToken();
}
std::optional<std::string> RNVDataProviderSettings::databaseInitScriptFilePath() {
    return sharedInstance()->setSettingsItem()->databaseInitScriptFilePath();
}
std::string RNVDataProviderSettings::scheme() { return sharedInstance()->setSettingsItem()->scheme(); }

void RNVDataProviderSettings::setSettingsItem(std::shared_ptr<RNVDataProviderSettingsItem> item) {
    sharedInstance()->setSetSettingsItem(std::move(item));
}
