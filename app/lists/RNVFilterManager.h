#pragma once

#include "data/wrappers/KolmCountry.h"
#include "services/RNVDataCellProtocol.h"
// The meta-object compiler cannot read these; the class's signals need none of them.
#ifndef Q_MOC_RUN
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVTopsDataProvider.h"
#include "platform/foundation/NotificationCenter.h"
#endif

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum RNVFilterDataType : int32_t {
    RNVFilterDataTypeRadios = 0,
    RNVFilterDataTypePodcasts = 1,
    RNVFilterDataTypeTops = 2,
};

enum RNVFilterOption : int32_t {
    RNVFilterOptionPopular = 0,
    RNVFilterOptionFavorites = 1,
};

// Nothing to show for the current country.
inline constexpr int32_t RNVErrorCodeNoData = 299;

using RNVDataCellList = std::vector<std::shared_ptr<RNVDataCellProtocol>>;

// The panel's side of the filter manager; every call arrives on the main thread.
class RNVFilterProtocol {
public:
    virtual ~RNVFilterProtocol() = default;
    virtual void dataDidBeginLoad() = 0;
    // The manager's own current data.
    virtual void dataChangedTo(const RNVDataCellList& data) = 0;
    virtual void changedToFavorites() = 0;
    virtual void errorFectchingFromNetworkDidOcurredForContent(const std::string& content, int32_t errorCode) = 0;
};

// The browse state (data type, option, country) and the loader of the list it selects: popular
// stations from the catalogue, or the weekly charts of one country from the charts service.
// Every setter call signals its change, also when the value stays the same; a real change reloads.
// The catalogue-changed notification reloads too.
//
// Threads: the main thread only (the shared instance may be fetched from any thread). The
// catalogue-changed notification may arrive on any thread; its handler only posts to the main queue.
// Charts answers arriving on another thread are moved to the main queue before they are used.
class RNVFilterManager : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kNotFound = static_cast<size_t>(-1);
    static constexpr const char* kUserDefaultCountryCode = "UserDefaultCountryCode";
    static constexpr const char* kUserDefaultAllCountries = "UserDefaultAllCountries";
    static constexpr int kTopsCategory = 34;

    // Where the lists come from; the program uses the catalogue and the charts client, tests give
    // their own. An empty member stands for a source that has nothing.
    struct Sources {
        // All visible stations, or those of one country code.
        std::function<RNVDataProvider::KolmList<KolmRadio>(const std::optional<std::string>& countryCode)> radios;
        // Starts a chart request; the handle lets the next list load cancel it (and only it).
        std::function<platform::HttpRequest(const std::string& countryCode, int genre, bool isAlbum,
                                            RNVTopsDataProvider::Range range, RNVTopsDataProvider::Completion completion,
                                            RNVTopsDataProvider::ErrorBlock onError)>
            weeklyTops;
        // The English name of a country code (ICU) and the system locale's country code.
        std::function<std::optional<std::string>(const std::string& code)> englishCountryName;
        std::function<std::optional<std::string>()> systemCountryCode;
    };
    static Sources programSources();

    static RNVFilterManager& sharedInstance();
    // Tests: replaces the shared instance (null restores the program's own).
    static void setSharedInstanceForTesting(RNVFilterManager* instance);

    RNVFilterManager();
    explicit RNVFilterManager(Sources sources);
    ~RNVFilterManager() override;

    int32_t currentDataType() const { return m_currentDataType; }
    int32_t currentOption() const { return m_currentOption; }
    std::shared_ptr<KolmCountry> currentCountry() const { return m_currentCountry; }
    virtual void setCurrentDataType(int32_t dataType);
    virtual void setCurrentOption(int32_t option);
    // Null means all countries. Two countries are the same only when both have equal codes, so
    // choosing all countries again always reloads.
    virtual void setCurrentCountry(std::shared_ptr<KolmCountry> country);

    // The countries of the country pop-up, in its order.
    std::vector<std::shared_ptr<KolmCountry>>& countries() { return m_countries; }
    // The first country with exactly this name; kNotFound when none has it.
    size_t indexOfCountryName(const std::string& name) const;
    // Chooses the starting country (stored, else the system's, else "us"; none when all countries
    // were chosen last) and starts the first load.
    void initCountryWithValidCountries();

    std::shared_ptr<RNVFilterProtocol> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<RNVFilterProtocol> delegate) { m_delegate = std::move(delegate); }
    // Empty until the first load.
    const RNVDataCellList& currentData() const { return m_currentData; }
    // Set once a load has begun (the top view starts the first one when it is built).
    bool hasBegunLoading() const { return m_loadGeneration > 0; }

    // Reloads for the current state (also the panel's retry).
    void updateCurrentData();
    void getPopularRadios();
    void getTops();
    void updateWithRadioData(const RNVDataProvider::KolmList<KolmRadio>& radios);
    void updateWithTopsData(const RNVTopsDataProvider::TopList& tops);
    // Queues a reload on the main queue; safe from any thread.
    void handleDataProviderNotifications();

    static QString currentDataTypeString();
    static QString currentOptionString();
    // The option text followed by the data-type text, e.g. "PopularRadios".
    static QString currentContextKey();
    // The current country's code, or "all".
    static QString currentCountryCode();

    static QString dataTypeString(int32_t dataType);
    static QString optionString(int32_t option);

signals:
    void currentDataTypeChanged(int32_t newValue, int32_t oldValue);
    void currentOptionChanged(int32_t newValue, int32_t oldValue);
    void currentCountryChanged(std::shared_ptr<KolmCountry> newValue);

private:
    // A load begins: later answers of earlier loads are dropped.
    uint64_t beginLoad();
    void topsArrived(uint64_t generation, const RNVTopsDataProvider::TopList& tops);
    void topsFailed(uint64_t generation, int32_t code);

    Sources m_sources;
    int32_t m_currentDataType = RNVFilterDataTypeRadios;
    int32_t m_currentOption = RNVFilterOptionPopular;
    std::shared_ptr<KolmCountry> m_currentCountry;
    std::vector<std::shared_ptr<KolmCountry>> m_countries;
    std::weak_ptr<RNVFilterProtocol> m_delegate;
    RNVDataCellList m_currentData;
    uint64_t m_loadGeneration = 0;
    // The service requests the current list load started; the next load cancels them.
    std::vector<platform::HttpRequest> m_loadRequests;
    // Read by queued reloads and charts answers to learn whether the manager still exists.
    std::shared_ptr<RNVFilterManager*> m_alive;
    platform::NotificationCenter::Token m_catalogueChanged;
};
