#pragma once

#include "data/wrappers/KolmCountry.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

enum RNVFilterDataType : int32_t {
    RNVFilterDataTypeRadios = 0,
    RNVFilterDataTypePodcasts = 1,
    RNVFilterDataTypeTops = 2,
};

enum RNVFilterOption : int32_t {
    RNVFilterOptionPopular = 0,
    RNVFilterOptionFavorites = 1,
};

// The browse state: what the top view has chosen (data type, option, country). Every setter call
// signals its change, also when the value stays the same. The loading that follows a change is
// added to this class later; the setters are the place for it.
//
// Threads: the main thread only (the shared instance may be fetched from any thread).
class RNVFilterManager : public QObject {
    Q_OBJECT
public:
    static RNVFilterManager& sharedInstance();
    // Tests: replaces the shared instance (null restores the program's own).
    static void setSharedInstanceForTesting(RNVFilterManager* instance);

    RNVFilterManager() = default;

    int32_t currentDataType() const { return m_currentDataType; }
    int32_t currentOption() const { return m_currentOption; }
    std::shared_ptr<KolmCountry> currentCountry() const { return m_currentCountry; }
    virtual void setCurrentDataType(int32_t dataType);
    virtual void setCurrentOption(int32_t option);
    // Null means all countries.
    virtual void setCurrentCountry(std::shared_ptr<KolmCountry> country);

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
    int32_t m_currentDataType = RNVFilterDataTypeRadios;
    int32_t m_currentOption = RNVFilterOptionPopular;
    std::shared_ptr<KolmCountry> m_currentCountry;
};
