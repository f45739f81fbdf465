/*
 * Declares the wrapper for one search, filled from a stored row and read back as upload JSON or as
 * log text.
 */
#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

// One stored search waiting for the usage upload.
class KolmAppSearchEvent : public KolmBase {
public:
    static std::shared_ptr<KolmAppSearchEvent> create() {
        // The constructor is protected, so std::make_shared could not reach it; a plain new inside
        // the class can.
        return std::shared_ptr<KolmAppSearchEvent>(new KolmAppSearchEvent);
    }
    static std::shared_ptr<KolmAppSearchEvent> createFromAppSearchEvent(const RNV::Data::AppSearchEvt& event);

    // These texts are optional so that one that could not be read stays distinct from an empty
    // one.
    KOLM_PROPERTY(std::optional<std::string>, searchTerm, setSearchTerm)
    KOLM_PROPERTY(std::optional<std::string>, originOfSearch, setOriginOfSearch)
    KOLM_PROPERTY(std::optional<std::string>, countryCode, setCountryCode)
    KOLM_PROPERTY(std::optional<std::string>, date, setDate)

    // "date", "search_terms", "searched_from", "country_code", each only when present.
    nlohmann::json jsonData() const;

    std::string className() const override { return "KolmAppSearchEvent"; }
    std::string description() const override;

protected:
    KolmAppSearchEvent() = default;
};
