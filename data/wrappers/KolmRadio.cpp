/*
 * Builds stations from the data model and carries them to JSON and back. toDictionary() adds to
 * the keys of the base class, and createFromDictionary() reads those same keys, so a key renamed
 * in one must be renamed in the other. The round trip is partial: streams, streamURL and
 * cityAndFrequency are not written, so a restored station lacks them.
 */
#include "data/wrappers/KolmRadio.h"

using kolm::boolValue;
using kolm::describe;
using kolm::integerValue;
using kolm::textValue;

std::shared_ptr<KolmRadio> KolmRadio::createFromRadio(const RNV::Data::Radio& radio) {
    auto object = create();
    object->setTitle(stringFromUTF8CString(radio.name.c_str()));
    object->setImageURL(stringFromUTF8CString(radio.image_url.c_str()));
    object->setObjectID(radio.id);
    object->setCountryID(radio.country);
    object->setHidden(radio.hidden);
    object->setHas_metadata(radio.has_metadata);
    object->setCityAndFrequency(stringFromUTF8CString(radio.city_and_frequency.c_str()));
    if (!radio.streams.empty()) {
        std::vector<std::shared_ptr<KolmStream>> streams;
        streams.reserve(radio.streams.size());
        // Keeps the order of the model; ordering by rank is a separate step,
        // KolmStream::sortByRank().
        for (const auto& stream : radio.streams) streams.push_back(KolmStream::createFromStream(stream));
        object->setStreams(std::move(streams));
    }
    // Leaving an empty list unset also keeps its key out of toDictionary().
    if (!radio.genres.empty()) object->setGenres(radio.genres);
    if (!radio.frequencies.empty()) {
        std::vector<std::shared_ptr<KolmFrequency>> frequencies;
        frequencies.reserve(radio.frequencies.size());
        for (const auto& frequency : radio.frequencies)
            frequencies.push_back(KolmFrequency::createFromFrequency(frequency));
        object->setFrequencies(std::move(frequencies));
    }
    return object;
}

nlohmann::json KolmRadio::toDictionary() const {
    nlohmann::json dictionary = KolmStreamableObject::toDictionary();
    if (genres()) dictionary["genres"] = *genres();
    if (frequencies()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& frequency : *frequencies()) {
            // Null entries are dropped, so the written list can be shorter than the one held. An
            // entry with neither value is still written, as an empty object.
            if (!frequency) continue;
            nlohmann::json item = nlohmann::json::object();
            if (frequency->frequency()) item["frequency"] = *frequency->frequency();
            if (frequency->cityID()) item["cityID"] = *frequency->cityID();
            list.push_back(std::move(item));
        }
        dictionary["frequencies"] = std::move(list);
    }
    if (countryID()) dictionary["countryID"] = *countryID();
    dictionary["hidden"] = hidden();
    dictionary["has_metadata"] = has_metadata();
    return dictionary;
}

std::shared_ptr<KolmRadio> KolmRadio::createFromDictionary(const nlohmann::json& dictionary) {
    auto object = create();
    // An array, a string or a JSON null gives a station with nothing filled in, not a null
    // pointer, so callers must look at objectID to tell whether anything was read.
    if (!dictionary.is_object()) return object;
    object->setObjectID(integerValue(dictionary, "id"));
    object->setImageURL(textValue(dictionary, "imageURL"));
    object->setTitle(textValue(dictionary, "title"));
    object->setSubTitle(textValue(dictionary, "subTitle"));
    if (auto it = dictionary.find("genres"); it != dictionary.end() && it->is_array()) {
        std::vector<int64_t> genres;
        // Elements are filtered one by one: [3, "x", 4.5, 7] gives 3 and 7. If none qualifies, the
        // list is present but empty, unlike in createFromRadio(), and toDictionary() then writes
        // an empty array.
        for (const auto& genre : *it)
            if (genre.is_number_integer()) genres.push_back(genre.get<int64_t>());
        object->setGenres(std::move(genres));
    }
    if (auto it = dictionary.find("frequencies"); it != dictionary.end() && it->is_array()) {
        std::vector<std::shared_ptr<KolmFrequency>> frequencies;
        for (const auto& item : *it) {
            // Only entries that are not objects are skipped; one that lacks a key stays in the
            // list with that value missing.
            if (!item.is_object()) continue;
            auto frequency = KolmFrequency::create();
            frequency->setFrequency(textValue(item, "frequency"));
            frequency->setCityID(integerValue(item, "cityID"));
            frequencies.push_back(std::move(frequency));
        }
        object->setFrequencies(std::move(frequencies));
    }
    object->setCountryID(integerValue(dictionary, "countryID"));
    object->setHidden(boolValue(dictionary, "hidden"));
    object->setHas_metadata(boolValue(dictionary, "has_metadata"));
    return object;
}

std::string KolmRadio::description() const {
    return kolm::join({"<", className(), " image_url=", describe(imageURL()), ", name=", describe(title()), ">"});
}
