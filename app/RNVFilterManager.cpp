/*
 * Holds the browse state and turns it into texts. Each setter stores the new value before it
 * emits, so a slot that reads the getter already sees the new state. The static functions for the
 * current texts go through sharedInstance(), so they follow a test replacement too.
 */
#include "app/RNVFilterManager.h"

#include <atomic>

namespace {
std::atomic<RNVFilterManager*> g_testInstance{nullptr};
}

RNVFilterManager& RNVFilterManager::sharedInstance() {
    if (auto* replaced = g_testInstance.load()) return *replaced;
    static RNVFilterManager instance;  // made once, thread-safe
    return instance;
}

// Takes no ownership: null must be set again before the replacement is destroyed, or
// sharedInstance() would return a dangling reference.
void RNVFilterManager::setSharedInstanceForTesting(RNVFilterManager* instance) { g_testInstance = instance; }

void RNVFilterManager::setCurrentDataType(int32_t dataType) {
    const int32_t old = m_currentDataType;
    m_currentDataType = dataType;
    emit currentDataTypeChanged(dataType, old);
}

void RNVFilterManager::setCurrentOption(int32_t option) {
    const int32_t old = m_currentOption;
    m_currentOption = option;
    emit currentOptionChanged(option, old);
}

void RNVFilterManager::setCurrentCountry(std::shared_ptr<KolmCountry> country) {
    m_currentCountry = std::move(country);
    emit currentCountryChanged(m_currentCountry);
}

QString RNVFilterManager::dataTypeString(int32_t dataType) {
    switch (dataType) {
        case RNVFilterDataTypeRadios: return QStringLiteral("Radios");
        case RNVFilterDataTypePodcasts: return QStringLiteral("Podcasts");
        case RNVFilterDataTypeTops: return QStringLiteral("Tops");
        // The parameter is a plain int32_t, so values outside the enum can arrive; they give an
        // empty text.
        default: return QString();
    }
}

QString RNVFilterManager::optionString(int32_t option) {
    switch (option) {
        case RNVFilterOptionPopular: return QStringLiteral("Popular");
        case RNVFilterOptionFavorites: return QStringLiteral("Favorites");
        default: return QString();
    }
}

QString RNVFilterManager::currentDataTypeString() { return dataTypeString(sharedInstance().currentDataType()); }
QString RNVFilterManager::currentOptionString() { return optionString(sharedInstance().currentOption()); }
// Favourites and tops give "FavoritesTops". A value without a text adds nothing, so the key is
// then only the other part.
QString RNVFilterManager::currentContextKey() { return currentOptionString() + currentDataTypeString(); }

QString RNVFilterManager::currentCountryCode() {
    auto country = sharedInstance().currentCountry();
    if (!country) return QStringLiteral("all");
    // A country that has no code gives the empty text, not "all".
    return QString::fromStdString(country->countryCode().value_or(""));
}
