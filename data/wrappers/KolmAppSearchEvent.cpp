/*
 * Carries one search from its stored row to the usage upload. Texts that are not valid UTF-8 are
 * lost when the row is read, and jsonData() then omits their keys.
 */
#include "data/wrappers/KolmAppSearchEvent.h"

using kolm::describe;

std::shared_ptr<KolmAppSearchEvent> KolmAppSearchEvent::createFromAppSearchEvent(const RNV::Data::AppSearchEvt& event) {
    auto object = create();
    object->setDate(stringFromUTF8CString(event.date.c_str()));
    object->setSearchTerm(stringFromUTF8CString(event.search_term.c_str()));
    object->setCountryCode(stringFromUTF8CString(event.country_code.c_str()));
    object->setOriginOfSearch(stringFromUTF8CString(event.origin_of_search.c_str()));
    return object;
}

nlohmann::json KolmAppSearchEvent::jsonData() const {
    // Starting from an object makes an event without texts give {} where a default json value
    // would give null.
    nlohmann::json json = nlohmann::json::object();
    if (date()) json["date"] = *date();
    if (searchTerm()) json["search_terms"] = *searchTerm();
    if (originOfSearch()) json["searched_from"] = *originOfSearch();
    // An empty text still counts as present, so its key is sent with "".
    if (countryCode()) json["country_code"] = *countryCode();
    return json;
}

std::string KolmAppSearchEvent::description() const {
    return kolm::join({"<KolmAppSearchEvent '", describe(searchTerm()), "' in '", describe(originOfSearch()), "' at '",
                       describe(date()), "'>"});
}
