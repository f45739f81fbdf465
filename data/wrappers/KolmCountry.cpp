/*
 * Copies country, state, city and genre rows into wrappers and prints them for logs. The four
 * follow one pattern: a fresh object, the name checked as UTF-8, then the ids. A state also keeps
 * the id of its country, which is its only tie to one here.
 */
#include "data/wrappers/KolmCountry.h"

using kolm::describe;

std::shared_ptr<KolmCountry> KolmCountry::createFromCountry(const RNV::Data::Country& country) {
    auto object = create();
    object->setName(stringFromUTF8CString(country.name.c_str()));
    object->setCountryCode(stringFromUTF8CString(country.code.c_str()));
    object->setCountryID(country.id);
    // The flag is stored as exactly 1 or 0, and description() prints it as yes or no.
    object->setEnabled(country.enabled ? 1 : 0);
    object->setUse_states(country.use_states);
    return object;
}

std::string KolmCountry::description() const {
    // className() is virtual, so a subclass that overrides it prints its own name here.
    return kolm::join({"<", className(), " id=", describe(countryID()), ", countryCode=", describe(countryCode()),
                       ", enabled=", (enabled() ? "yes" : "no"), ", name=", describe(name()), ">"});
}

std::shared_ptr<KolmState> KolmState::createFromState(const RNV::Data::State& state) {
    auto object = create();
    object->setName(stringFromUTF8CString(state.name.c_str()));
    object->setObjectID(state.id);
    // The row's country member is an id, not a country object.
    object->setCountryID(state.country);
    return object;
}

std::string KolmState::description() const {
    return kolm::join({"<", className(), " name=", describe(name()), ", countryId=", describe(countryID()), ">"});
}

std::shared_ptr<KolmCity> KolmCity::createFromCity(const RNV::Data::City& city) {
    auto object = create();
    // A name that is not valid UTF-8 is left empty, but the city is still created with its id.
    object->setName(stringFromUTF8CString(city.name.c_str()));
    object->setCityID(city.id);
    return object;
}

std::string KolmCity::description() const {
    return kolm::join({"<", className(), " id=", describe(cityID()), ", name=", describe(name()), ">"});
}

std::shared_ptr<KolmGenre> KolmGenre::createFromGenre(const RNV::Data::Genre& genre) {
    auto object = create();
    object->setName(stringFromUTF8CString(genre.name.c_str()));
    object->setGenreID(genre.id);
    return object;
}

std::string KolmGenre::description() const {
    // A missing name prints as "(null)", so the line keeps its shape.
    return kolm::join({"<", className(), " id=", describe(genreID()), ", name=", describe(name()), ">"});
}
