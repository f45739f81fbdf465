/*
 * Serves the country, genre and city lists from what the provider already has, then asks the
 * service for newer rows. The list methods call back at once and hand a table path and a member
 * function to refreshTable, which passes through requestTable to the HTTP request; a fresh answer
 * is then parsed and written to the database. Advertisement settings take the same request path
 * but go straight to the caller without being stored. After an answer or an error the
 * tableAnswered hook runs, if one is set.
 */
#include "data/extractors/JSONExtractor.h"
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderRefresh.h"

#include <cstdlib>
#include <string_view>

using platform::HttpFields;
using platform::HttpResponse;

namespace {

const HttpFields kFormatJSON{{"format", "json"}};

}  // namespace

void RNVDataProvider::allCountriesOnComplete(const std::function<void(KolmList<KolmCountry>)>& onComplete) {
    auto provider = sharedInstance();
    if (onComplete) onComplete(allCountries());
    // onComplete has already run and is not called again for the refresh. Fresh rows go to the
    // database only, and tableAnswered is the signal to read them again.
    provider->refreshTable("countries/", &RNVDataProvider::updateDBWithCountriesFrom);
}

void RNVDataProvider::allGenresOnComplete(const std::function<void(KolmList<KolmGenre>)>& onComplete) {
    auto provider = sharedInstance();
    if (onComplete) onComplete(provider->allGenres());
    provider->refreshTable("genres/", &RNVDataProvider::updateDBWithGenresFrom);
}

void RNVDataProvider::allCitiesForCountryCode(int64_t countryId,
                                              const std::function<void(KolmList<KolmCity>)>& onComplete) {
    auto provider = sharedInstance();
    if (onComplete) onComplete(provider->allCitiesFromCountry(countryId));
    // The query names no country, so the same request is made whichever countryId was asked for.
    provider->refreshTable("cities/", &RNVDataProvider::updateDBWithCitiesFrom);
}

void RNVDataProvider::refreshTable(const char* path, bool (RNVDataProvider::*write)(JSONExtractor&)) {
    requestTable(path, kFormatJSON, [write](RNVDataProvider& self, JSONExtractor& answer, bool fromCache) {
        // A cached answer holds nothing newer than what was written when it first came.
        if (!fromCache) (self.*write)(answer);
    });
}

void RNVDataProvider::requestTable(const char* path, const HttpFields& query,
                                   std::function<void(RNVDataProvider&, JSONExtractor&, bool fromCache)> onAnswer) {
    // The blocks hold only a weak pointer, so a pending request does not keep the provider alive;
    // an answer that comes after its release is dropped.
    std::weak_ptr<RNVDataProvider> weak = weak_from_this();
    auto answered = [](RNVDataProvider& self) {
        if (self.refreshState().tableAnswered) self.refreshState().tableAnswered();
    };
    performRequestWithPath(
        path, query,
        [weak, answered, onAnswer = std::move(onAnswer)](JSONExtractor& answer, bool fromCache) {
            auto self = weak.lock();
            if (!self) return;
            onAnswer(*self, answer, fromCache);
            // Runs after onAnswer, so a listener that reads the database here finds the new rows
            // already written. A cached answer triggers it too, although refreshTable writes
            // nothing for one.
            answered(*self);
        },
        [weak, answered](const HttpResponse&, const platform::Error&) {
            if (auto self = weak.lock()) answered(*self);
        });
}

bool RNVDataProvider::updateDBWithCountriesFrom(JSONExtractor& answer) {
    DatabaseController* db = dbController();
    std::vector<RNV::Data::Country> countries;
    // The chain stops at the first failure: without a database nothing is parsed, and an answer
    // that cannot be extracted never reaches the table.
    return db && answer.extractCountries(countries) && db->updateCountries(countries);
}

bool RNVDataProvider::updateDBWithGenresFrom(JSONExtractor& answer) {
    DatabaseController* db = dbController();
    std::vector<RNV::Data::Genre> genres;
    return db && answer.extractGenres(genres) && db->updateGenres(genres);
}

bool RNVDataProvider::updateDBWithCitiesFrom(JSONExtractor& answer) {
    DatabaseController* db = dbController();
    std::vector<RNV::Data::City> cities;
    return db && answer.extractCities(cities) && db->updateCities(cities);
}

void RNVDataProvider::adSettingsForServerAppCodename(const std::string& codename,
                                                     std::function<void(const RNVAdSettings&)> onComplete) {
    const HttpFields query{{"app_codename", codename}, {"locale", localeIdentifier()}, {"format", "json"}};
    // The cache flag is ignored here, so a cached answer is delivered like a fresh one and
    // onComplete must cope with being called for both. On an error onComplete is not called at
    // all.
    sharedInstance()->requestTable(
        "adsettings/", query, [onComplete = std::move(onComplete)](RNVDataProvider& self, JSONExtractor& answer, bool) {
            if (onComplete) onComplete(self.adSettingsFrom(answer));
        });
}

RNVAdSettings RNVDataProvider::adSettingsFrom(JSONExtractor& answer) const {
    RNVAdSettings settings;
    std::vector<RNV::Data::Banner> banners;
    answer.extractAdSettings(settings.title, settings.message, settings.action_btn_text, settings.action_btn_url,
                             settings.cancel_btn_text, settings.show_every, settings.open_panel_every, banners);
    settings.banners.reserve(banners.size());
    for (const auto& banner : banners) settings.banners.push_back(KolmBanner::createFromBanner(banner));
    return settings;
}

std::string RNVDataProvider::localeIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        // "de_DE.UTF-8@euro" names the locale "de_DE".
        std::string_view text(value);
        // Without a "." or "@" find_first_of gives npos and substr keeps the whole text, so
        // "de_DE" stays as it is.
        std::string identifier(text.substr(0, text.find_first_of(".@")));
        // Leaves the loop rather than trying the next variable, because the first one that is set
        // decides: LC_ALL=C with LANG=de_DE.UTF-8 gives "en_US", not "de_DE".
        if (identifier.empty() || identifier == "C" || identifier == "POSIX") break;
        return identifier;
    }
    return "en_US";
}
