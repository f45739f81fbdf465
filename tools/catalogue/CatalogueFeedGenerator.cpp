/*
 * Writes one JSON text from front to back: genres, countries, states, cities, then stations with
 * their streams. Ids count from 1 in each list, and later lists refer to earlier ones by
 * arithmetic instead of lookup, so the numbering formulas must agree. One seeded generator
 * supplies all the variation; adding or removing a draw changes every value drawn after it.
 */
#include "tools/catalogue/CatalogueFeedGenerator.h"

#include <random>

namespace quorvel::tools {

namespace {
const char* const kWords[] = {"Rock", "Jazz", "Classic", "Hits", "Radio", "Pop", "News", "Talk", "Dance", "Soul",
                              "Country", "Metal", "Blues", "Folk", "Indie", "Latin", "Chill", "Gold", "City", "Wave"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
}  // namespace

// Option texts are inserted without JSON escaping, so the suffix and stream base must not contain
// quotes or backslashes. Genres and cities per country must be at least 1 when there are stations,
// because they become divisors.
std::string catalogueFeed(const CatalogueFeedOptions& o) {
    // mt19937_64's sequence is fixed by the standard; the mapping below uses plain modulo so the
    // text does not depend on the library's distributions.
    std::mt19937_64 random(o.seed);
    auto pick = [&](uint64_t n) { return static_cast<int64_t>(random() % n); };
    std::string out;
    out.reserve(static_cast<size_t>(o.stations) * 400 + 4096);
    out += "{\"objects\": {\"timestamp\": " + std::to_string(o.timestamp) + ",\n\"genres\": [";
    for (int g = 1; g <= o.genres; ++g) {
        if (g > 1) out += ',';
        // The number keeps names distinct once the words repeat: genre 1 is "Rock 1", genre 21 is
        // "Rock 21".
        out += "{\"id\": " + std::to_string(g) + ", \"name\": \"" + kWords[(g - 1) % kWordCount] + " " +
               std::to_string(g) + "\"}";
    }
    out += "],\n\"countries\": [";
    for (int c = 1; c <= o.countries; ++c) {
        if (c > 1) out += ',';
        // The last two letters count in base 26: country 1 is "CAA", country 27 is "CBA". Codes
        // repeat after 676 countries.
        out += "{\"id\": " + std::to_string(c) + ", \"name\": \"Country " + std::to_string(c) +
               "\", \"country_code\": \"C" + std::string(1, static_cast<char>('A' + (c - 1) / 26 % 26)) +
               std::string(1, static_cast<char>('A' + (c - 1) % 26)) +
               "\", \"use_states\": true, \"enabled\": true}";
    }
    out += "],\n\"states\": [";
    for (int c = 1; c <= o.countries; ++c) {
        if (c > 1) out += ',';
        // Each country has exactly one state with the same id, which lets the cities use one
        // number for both.
        out += "{\"id\": " + std::to_string(c) + ", \"name\": \"State " + std::to_string(c) +
               "\", \"country_id\": " + std::to_string(c) + "}";
    }
    out += "],\n\"cities\": [";
    const int cityCount = o.countries * o.citiesPerCountry;
    for (int i = 1; i <= cityCount; ++i) {
        // Cities are numbered in blocks: with 25 per country, city 25 is in country 1 and city 26
        // in country 2.
        int country = (i - 1) / o.citiesPerCountry + 1;
        if (i > 1) out += ',';
        out += "{\"id\": " + std::to_string(i) + ", \"name\": \"City " + std::to_string(i) +
               "\", \"state_id\": " + std::to_string(country) + ", \"country_id\": " + std::to_string(country) +
               ", \"latitude\": " + std::to_string(-60.0 + static_cast<double>(pick(12000)) / 100.0) +
               ", \"longitude\": " + std::to_string(-180.0 + static_cast<double>(pick(36000)) / 100.0) + "}";
    }
    out += "],\n\"radios\": [";
    int64_t streamId = 0;
    bool first = true;
    // The option counts stations written, not the last id: firstStation 101 with 10 stations
    // writes 101 to 110 and passes over the first 100.
    for (int id = 1; id < o.firstStation + o.stations; ++id) {
        // Every station draws the same numbers whether or not it is written, so a delta's stations
        // match the full feed's apart from the suffix.
        int64_t countryDraw = pick(100);
        // Draws 0 to 29 give country 1 its 30 percent. The rest spread over the others: with 20
        // countries, draw 30 gives 2 + 30 % 19 = 13.
        int64_t country = countryDraw < 30 ? 1 : 2 + countryDraw % (o.countries > 1 ? o.countries - 1 : 1);
        // With a single country the formula above gives 2, which is brought back to 1.
        if (country > o.countries) country = 1;
        // Picks within the country's own block of ids: country 3 with 25 cities each gets 51 to
        // 75.
        int64_t city = (country - 1) * o.citiesPerCountry + pick(static_cast<uint64_t>(o.citiesPerCountry)) + 1;
        std::string name = std::string(kWords[pick(kWordCount)]) + " " + kWords[pick(kWordCount)] + " " +
                           std::to_string(id) + o.nameSuffix;
        int64_t genre1 = pick(static_cast<uint64_t>(o.genres)) + 1;
        int64_t genre2 = pick(static_cast<uint64_t>(o.genres)) + 1;
        // In tenths, to stay with integers: 875 to 1084 is written as "87.5" to "108.4".
        int64_t frequency = 875 + pick(210);
        // Passed-over stations still use up their stream ids: with two streams each, station 101
        // starts at stream 201 in a delta as in the full feed.
        if (id < o.firstStation) {
            streamId += o.streamsPerStation;
            continue;
        }
        // A flag, not a test on the id, because the first station written may have any id.
        if (!first) out += ',';
        first = false;
        out += "\n{\"id\": " + std::to_string(id) + ", \"n_ord\": " + std::to_string(id) + ", \"name\": \"" + name +
               "\", \"search_terms\": \"" + kWords[id % kWordCount] + "\", \"image_url\": \"http://127.0.0.1:9/img/" +
               std::to_string(id) + ".png\", \"country_id\": " + std::to_string(country) +
               ", \"enabled\": true, \"hidden\": false, \"has_metadata\": " + (id % 3 ? "true" : "false") +
               ", \"genres\": [" + std::to_string(genre1) + (genre2 != genre1 ? "," + std::to_string(genre2) : "") +
               "], \"cities\": [{\"city_id\": " + std::to_string(city) + ", \"frequency\": \"" +
               std::to_string(frequency / 10) + "." + std::to_string(frequency % 10) + "\"}], \"streams\": [";
        for (int s = 0; s < o.streamsPerStation; ++s) {
            ++streamId;
            if (s > 0) out += ',';
            out += "{\"id\": " + std::to_string(streamId) + ", \"stream_url\": \"" + o.streamBase +
                   std::to_string(streamId) + "\", \"rank\": " + std::to_string(s + 1) +
                   ", \"quality\": " + std::to_string(s == 0 ? 128 : 64) + "}";
        }
        out += "]}";
    }
    out += "],\n\"global_ops\": []}}\n";
    return out;
}

}  // namespace quorvel::tools
