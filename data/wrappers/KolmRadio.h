#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmStream.h"
#include "data/wrappers/KolmStreamableObject.h"

// A station of the catalogue.
class KolmRadio : public KolmStreamableObject {
public:
    static std::shared_ptr<KolmRadio> create() { return std::shared_ptr<KolmRadio>(new KolmRadio); }
    // Streams keep their URLs as stored. An empty list of the model gives no list at all.
    static std::shared_ptr<KolmRadio> createFromRadio(const RNV::Data::Radio& radio);
    // From the keys of toDictionary; a value of another type than toDictionary writes is left out.
    static std::shared_ptr<KolmRadio> createFromDictionary(const nlohmann::json& dictionary);

    KOLM_PROPERTY(std::optional<std::vector<int64_t>>, genres, setGenres)
    KOLM_PROPERTY(std::optional<std::vector<std::shared_ptr<KolmFrequency>>>, frequencies, setFrequencies)
    KOLM_PROPERTY(std::optional<int64_t>, countryID, setCountryID)
    KOLM_PROPERTY(bool, hidden, setHidden)
    KOLM_PROPERTY(bool, has_metadata, setHas_metadata)
    KOLM_PROPERTY(std::optional<std::string>, cityAndFrequency, setCityAndFrequency)

    // The base keys plus "genres", "frequencies" (objects with "frequency" and "cityID"),
    // "countryID" (each only when present), "hidden" and "has_metadata".
    nlohmann::json toDictionary() const override;

    bool isRegisterable() const override { return true; }
    std::optional<std::string> classDescription() const override { return "Radio"; }
    std::string className() const override { return "KolmRadio"; }
    std::string description() const override;

protected:
    KolmRadio() = default;
};
