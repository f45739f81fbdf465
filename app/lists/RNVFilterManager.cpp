/*
 * Holds the browse state and turns changes of data type, option or country into list loads.
 * updateCurrentData picks the path: favorites are left to the delegate, stations are fetched and
 * delivered within the same call, and charts are requested and answered later. Starting a load
 * raises m_loadGeneration, and a charts answer carries the number it started with, so a late one
 * can be recognised and dropped. Work put off to the main queue holds a weak reference to m_alive
 * instead of the manager itself, and does nothing once the manager is gone.
 */
#include "app/lists/RNVFilterManager.h"

#include "app/lists/RNVDataCellConverters.h"
#include "app/lists/RNVEnglishCountryNames.h"
#include "app/lists/RNVFavoritesManager.h"
#include "data/provider/RNVDataProviderRefresh.h"
#include "data/provider/ServiceSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AsciiText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpEngine.h"
#include "platform/system/DeviceInfo.h"
#include "services/reports/RNVCrashLogInfo.h"

#include <atomic>

namespace {
std::atomic<RNVFilterManager*> g_testInstance{nullptr};
}  // namespace

RNVFilterManager::Sources RNVFilterManager::programSources() {
    Sources sources;
    // No code at all selects the whole catalogue, while an empty string is still passed on as a
    // country code.
    sources.radios = [](const std::optional<std::string>& code) {
        return code ? RNVDataProvider::allRadiosForCountryCode(*code) : RNVDataProvider::allRadios();
    };
    sources.weeklyTops = [](const std::string& code, int genre, bool isAlbum, RNVTopsDataProvider::Range range,
                            RNVTopsDataProvider::Completion completion, RNVTopsDataProvider::ErrorBlock onError) {
        return RNVTopsDataProvider::sharedInstance()->weeklyChangesForCountry(code, genre, isAlbum, range,
                                                                             std::move(completion), std::move(onError));
    };
    sources.englishCountryName = RNVEnglishCountryNames::nameOfCode;
    sources.systemCountryCode = [] { return platform::DeviceInfo::countryCode(); };
    return sources;
}

RNVFilterManager& RNVFilterManager::sharedInstance() {
    // Looked up on each call, so a replacement takes effect at once and null brings back the
    // instance below. The replacement is not owned here and must outlive its use.
    if (auto* replaced = g_testInstance.load()) return *replaced;
    static RNVFilterManager instance;  // made once, thread-safe
    return instance;
}

void RNVFilterManager::setSharedInstanceForTesting(RNVFilterManager* instance) { g_testInstance = instance; }

RNVFilterManager::RNVFilterManager() : RNVFilterManager(programSources()) {}

// m_alive owns a small cell holding this pointer, not the manager itself. Locking a weak reference
// to it tells a delayed task whether the manager still exists, without prolonging its life.
RNVFilterManager::RNVFilterManager(Sources sources)
    : m_sources(std::move(sources)), m_alive(std::make_shared<RNVFilterManager*>(this)) {
    std::weak_ptr<RNVFilterManager*> alive = m_alive;
    m_catalogueChanged = platform::NotificationCenter::defaultCenter().addObserver(
        RNVDataProviderKeys::kNewDataFromServer, [alive](const platform::Notification&) {
            // The refresh posts from its worker: only the main queue may touch the manager.
            platform::MainQueue::async([alive] {
                if (auto self = alive.lock()) (*self)->updateCurrentData();
            });
        });
}

RNVFilterManager::~RNVFilterManager() {
    // The observer token is released first, then m_alive. From then on, reloads still queued and
    // charts answers still under way fail to lock their weak reference and end quietly.
    m_catalogueChanged.reset();
    m_alive.reset();
}

void RNVFilterManager::handleDataProviderNotifications() {
    std::weak_ptr<RNVFilterManager*> alive = m_alive;
    platform::MainQueue::async([alive] {
        if (auto self = alive.lock()) (*self)->updateCurrentData();
    });
}

void RNVFilterManager::setCurrentDataType(int32_t dataType) {
    const int32_t old = m_currentDataType;
    // The new value is stored before the signal, so a slot that asks currentDataType already sees
    // it; the reload comes after the slots have run.
    m_currentDataType = dataType;
    emit currentDataTypeChanged(dataType, old);
    if (old != dataType) updateCurrentData();
}

void RNVFilterManager::setCurrentOption(int32_t option) {
    const int32_t old = m_currentOption;
    m_currentOption = option;
    emit currentOptionChanged(option, old);
    if (old != option) updateCurrentData();
}

void RNVFilterManager::setCurrentCountry(std::shared_ptr<KolmCountry> country) {
    const auto newCode = country ? country->countryCode() : std::nullopt;
    const auto oldCode = m_currentCountry ? m_currentCountry->countryCode() : std::nullopt;
    // Codes are compared, not objects. A different object with the same code is discarded, and the
    // signal carries the one already held. A country without a code never counts as the same, so
    // it reloads.
    const bool same = country && m_currentCountry && newCode && oldCode && *newCode == *oldCode;
    if (same) {
        emit currentCountryChanged(m_currentCountry);
        return;
    }
    m_currentCountry = std::move(country);
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Choosing all countries sets only the flag and leaves the stored code alone: after "de" and
    // then all, the defaults hold "de" with the flag true. A country without a code takes the same
    // branch as null.
    if (newCode) {
        defaults->set(kUserDefaultCountryCode, platform::PlistValue(*newCode));
        defaults->set(kUserDefaultAllCountries, platform::PlistValue(false));
    } else {
        defaults->set(kUserDefaultAllCountries, platform::PlistValue(true));
    }
    defaults->synchronizeSoon();
    RNVCrashLogInfo::registerCountryCode(newCode ? *newCode : std::string("All"));
    emit currentCountryChanged(m_currentCountry);
    updateCurrentData();
}

// Linear search with an exact, case-sensitive match; null entries and countries without a name are
// passed over.
size_t RNVFilterManager::indexOfCountryName(const std::string& name) const {
    for (size_t i = 0; i < m_countries.size(); ++i)
        if (m_countries[i] && m_countries[i]->name() && *m_countries[i]->name() == name) return i;
    return kNotFound;
}

// Looks codes up by their English name in m_countries, so that list must be filled before this is
// called. A stored code that is not listed gives way to the system's, which must pass the same
// test.
void RNVFilterManager::initCountryWithValidCountries() {
    auto englishName = [this](const std::optional<std::string>& code) -> std::optional<std::string> {
        if (!code || !m_sources.englishCountryName) return std::nullopt;
        return m_sources.englishCountryName(*code);
    };
    auto listed = [this](const std::optional<std::string>& name) {
        return name && indexOfCountryName(*name) != kNotFound;
    };

    auto defaults = platform::UserDefaults::standardUserDefaults();
    std::optional<std::string> candidate = m_sources.systemCountryCode ? m_sources.systemCountryCode() : std::nullopt;
    if (auto stored = defaults->stringForKey(kUserDefaultCountryCode); stored && listed(englishName(stored)))
        candidate = stored;

    auto country = KolmCountry::create();
    if (auto name = englishName(candidate); listed(name)) {
        country->setName(*name);
        // setCurrentCountry compares codes exactly, so "DE" and "de" would count as two countries
        // without the lowercasing.
        country->setCountryCode(platform::asciiLowercased(*candidate));
    } else {
        // This fallback is not checked against m_countries, so it also serves when the list is
        // empty.
        country->setCountryCode(std::string("us"));
        country->setName(englishName(std::string("us")));
    }
    // The flag is applied last and overrides whatever country was found above.
    if (defaults->boolForKey(kUserDefaultAllCountries)) country = nullptr;
    sharedInstance().setCurrentCountry(std::move(country));
}

void RNVFilterManager::updateCurrentData() {
    RNVFavoritesManager::sharedInstance().resetFavoritesAndRecents();
    if (m_currentOption == RNVFilterOptionFavorites) {
        // Any charts answer still on its way belongs to the list left behind.
        ++m_loadGeneration;
        if (auto d = delegate()) d->changedToFavorites();
        return;
    }
    // Types other than Tops, Podcasts included, load the station list.
    if (m_currentDataType == RNVFilterDataTypeTops)
        getTops();
    else
        getPopularRadios();
}

uint64_t RNVFilterManager::beginLoad() {
    // The number goes up before the old requests are cancelled, so an error that a cancellation
    // may trigger already counts as outdated. The delegate is told before the list is cleared and
    // can still read the old data in dataDidBeginLoad.
    const uint64_t generation = ++m_loadGeneration;
    if (auto d = delegate()) d->dataDidBeginLoad();
    m_currentData.clear();
    // Only this manager's own requests: another part of the program may use the same host.
    for (const auto& request : m_loadRequests) request.cancel();
    m_loadRequests.clear();
    return generation;
}

// The generation is not needed here: the stations are delivered before this call returns.
void RNVFilterManager::getPopularRadios() {
    beginLoad();
    RNVDataProvider::KolmList<KolmRadio> radios;
    // A country without a code becomes an empty string, because an empty optional would ask for
    // the stations of all countries. Without a source an empty list is delivered, not an error.
    if (m_sources.radios)
        radios = m_sources.radios(m_currentCountry ? m_currentCountry->countryCode().value_or("") : std::optional<std::string>());
    updateWithRadioData(radios);
}

void RNVFilterManager::updateWithRadioData(const RNVDataProvider::KolmList<KolmRadio>& radios) {
    m_currentData = RNVDataProviderCells::dataCellFromRadios(radios);
    // The delegate gets a reference to m_currentData, which the next load clears; whoever needs
    // the list for longer must copy it.
    if (auto d = delegate()) d->dataChangedTo(m_currentData);
}

void RNVFilterManager::getTops() {
    const uint64_t generation = beginLoad();
    // Charts belong to one country, so with all countries chosen the delegate gets a begin
    // followed by error 299, and no request is sent.
    if (!m_currentCountry) {
        if (auto d = delegate()) d->errorFectchingFromNetworkDidOcurredForContent("Tops", RNVErrorCodeNoData);
        return;
    }
    if (!m_sources.weeklyTops) {
        topsFailed(generation, RNVErrorCodeNoData);
        return;
    }
    std::weak_ptr<RNVFilterManager*> alive = m_alive;
    // Runs the task at once when already on the main thread, so an answer may be handled before
    // weeklyTops has even returned.
    auto onMain = [](std::function<void()> task) {
        if (platform::MainQueue::isMainThread())
            task();
        else
            platform::MainQueue::async(std::move(task));
    };
    auto request = m_sources.weeklyTops(
        m_currentCountry->countryCode().value_or(""), kTopsCategory, false, RNVTopsDataProvider::Range{0, 25},
        [alive, generation, onMain](const RNVTopsDataProvider::TopList& tops) {
            // The task takes its own copy of the list, since it may run after the callback and its
            // reference have ended.
            onMain([alive, generation, tops] {
                if (auto self = alive.lock()) (*self)->topsArrived(generation, tops);
            });
        },
        [alive, generation, onMain](const platform::Error& error) {
            const auto code = static_cast<int32_t>(error.code);
            onMain([alive, generation, code] {
                if (auto self = alive.lock()) (*self)->topsFailed(generation, code);
            });
        });
    // An answer handled inside the call above can make the delegate start another load. If this
    // was load 4 and the counter now reads 5, the handle is outdated and must not join the
    // requests of load 5.
    if (generation == m_loadGeneration) m_loadRequests.push_back(std::move(request));
}

void RNVFilterManager::topsArrived(uint64_t generation, const RNVTopsDataProvider::TopList& tops) {
    if (generation != m_loadGeneration) return;  // the user has moved on to another list
    updateWithTopsData(tops);
}

void RNVFilterManager::topsFailed(uint64_t generation, int32_t code) {
    // Also silences errors from requests that beginLoad cancelled.
    if (generation != m_loadGeneration) return;
    if (auto d = delegate()) d->errorFectchingFromNetworkDidOcurredForContent("Tops", code);
}

void RNVFilterManager::updateWithTopsData(const RNVTopsDataProvider::TopList& tops) {
    m_currentData = RNVTopsDataProviderCells::dataCellFromTops(RNVDataProvider::KolmList<KolmTop>(tops));
    if (auto d = delegate()) d->dataChangedTo(m_currentData);
}

QString RNVFilterManager::dataTypeString(int32_t dataType) {
    switch (dataType) {
        case RNVFilterDataTypeRadios: return QStringLiteral("Radios");
        case RNVFilterDataTypePodcasts: return QStringLiteral("Podcasts");
        case RNVFilterDataTypeTops: return QStringLiteral("Tops");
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
QString RNVFilterManager::currentContextKey() { return currentOptionString() + currentDataTypeString(); }

// A current country without a code gives an empty string, which is distinct from "all".
QString RNVFilterManager::currentCountryCode() {
    auto country = sharedInstance().currentCountry();
    if (!country) return QStringLiteral("all");
    return QString::fromStdString(country->countryCode().value_or(""));
}
