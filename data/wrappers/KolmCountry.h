#pragma once

// Places and genres of the catalogue: countries, states, cities, genres.

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

class KolmCountry : public KolmBase {
public:
    static std::shared_ptr<KolmCountry> create() { return std::shared_ptr<KolmCountry>(new KolmCountry); }
    static std::shared_ptr<KolmCountry> createFromCountry(const RNV::Data::Country& country);

    // From the catalogue always in lower case ("es"), whatever case the feed sent: the database
    // keeps codes lower-cased, and lookups by code lower-case theirs. Callers that show a flag,
    // store a preference or send a search event get "es", never "ES"; a country made with create()
    // holds whatever its maker set.
    KOLM_PROPERTY(std::optional<std::string>, countryCode, setCountryCode)
    KOLM_PROPERTY(std::optional<int64_t>, countryID, setCountryID)
    // 0 or 1; missing on a country made with create() and never given one.
    KOLM_PROPERTY(std::optional<int64_t>, enabled, setEnabled)
    KOLM_PROPERTY(std::optional<std::string>, name, setName)
    KOLM_PROPERTY(bool, use_states, setUse_states)

    std::string className() const override { return "KolmCountry"; }
    // enabled= shows "yes" whenever an enabled number is set, whatever its value.
    std::string description() const override;

protected:
    KolmCountry() = default;
};

class KolmState : public KolmBase {
public:
    static std::shared_ptr<KolmState> create() { return std::shared_ptr<KolmState>(new KolmState); }
    static std::shared_ptr<KolmState> createFromState(const RNV::Data::State& state);

    KOLM_PROPERTY(std::optional<int64_t>, objectID, setObjectID)
    KOLM_PROPERTY(std::optional<std::string>, name, setName)
    KOLM_PROPERTY(std::optional<int64_t>, countryID, setCountryID)

    std::string className() const override { return "KolmState"; }
    std::string description() const override;

protected:
    KolmState() = default;
};

class KolmCity : public KolmBase {
public:
    static std::shared_ptr<KolmCity> create() { return std::shared_ptr<KolmCity>(new KolmCity); }
    static std::shared_ptr<KolmCity> createFromCity(const RNV::Data::City& city);

    KOLM_PROPERTY(std::optional<int64_t>, cityID, setCityID)
    KOLM_PROPERTY(std::optional<std::string>, name, setName)

    std::string className() const override { return "KolmCity"; }
    std::string description() const override;

protected:
    KolmCity() = default;
};

class KolmGenre : public KolmBase {
public:
    static std::shared_ptr<KolmGenre> create() { return std::shared_ptr<KolmGenre>(new KolmGenre); }
    static std::shared_ptr<KolmGenre> createFromGenre(const RNV::Data::Genre& genre);

    KOLM_PROPERTY(std::optional<int64_t>, genreID, setGenreID)
    KOLM_PROPERTY(std::optional<std::string>, name, setName)

    std::string className() const override { return "KolmGenre"; }
    std::string description() const override;

protected:
    KolmGenre() = default;
};
