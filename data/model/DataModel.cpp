/*
 * Builds the catalogue and usage value objects and renders them as readable text. The constructors
 * take their strings by value and move them into the fields, so a caller that passes a temporary
 * pays for no extra copy. The description() overrides read the fields and change nothing; several
 * print just a subset, so the text is no serialised form from which an object could be rebuilt.
 * Podcast, Banner and Radio give multi-line blocks, the other classes one line without a newline.
 * Destroying a Genre also writes to the system log.
 */
#include "data/model/DataModel.h"
#include "platform/foundation/Log.h"

#include <cstdio>
#include <utility>

namespace RNV::Data {

namespace {
// Signed values go through here and keep their sign, so the id of -1 in a LastOpenURL prints as
// "-1".
std::string num(int64_t v) { return std::to_string(v); }
// Counterpart for the uint64_t event fields: sent through num(), a value above INT64_MAX would
// print as a negative number.
std::string unum(uint64_t v) { return std::to_string(v); }
}  // namespace

std::string Object::description() const { return "object(" + num(id) + ")"; }

Genre::Genre(int64_t id_, std::string name_) : Object(id_), name(std::move(name_)) {}
// The body runs before the members are destroyed, so name is still readable here. Temporaries and
// copies log too: a genre pushed into a vector as a temporary gives one line for the temporary and
// later another for the stored copy.
Genre::~Genre() { platform::Log::toSystemLog("~Genre: %s", name.c_str()); }
std::string Genre::description() const { return "genre(" + num(id) + ", " + name + ")"; }

Country::Country(int64_t id_, std::string name_, std::string code_, bool use_states_, bool enabled_)
    : Object(id_), name(std::move(name_)), code(std::move(code_)), use_states(use_states_), enabled(enabled_) {}
std::string Country::description() const {
    // The parentheses are needed because + binds tighter than ?:; without them the joined string
    // would become the condition and the line would not compile. An enabled country 7 named Spain
    // with code ES gives "country(7, Spain, ES, enabled)"; use_states is not shown.
    return "country(" + num(id) + ", " + name + ", " + code + ", " + (enabled ? "enabled" : "disabled") + ")";
}

State::State(int64_t id_, std::string name_, int64_t country_) : Object(id_), name(std::move(name_)), country(country_) {}
std::string State::description() const { return "state(" + num(id) + ", " + name + ", " + num(country) + ")"; }

City::City(int64_t id_, std::string name_, int64_t state_, int64_t country_, double latitude_, double longitude_)
    : Object(id_), name(std::move(name_)), state(state_), country(country_), latitude(latitude_), longitude(longitude_) {}
// Coordinates are left out, so two cities that differ only in latitude or longitude give the same
// text.
std::string City::description() const {
    return "city(" + num(id) + ", " + name + ", " + num(state) + ", " + num(country) + ")";
}

Stream::Stream(int64_t id_, std::string url_, int64_t rank_, int64_t quality_)
    : Object(id_), url(std::move(url_)), rank(rank_), quality(quality_) {}
// Prints quality before rank, the reverse of the constructor's argument order, and leaves out the
// id: rank 1 and quality 128 end the text with "128, 1)".
std::string Stream::description() const { return "stream(" + url + ", " + num(quality) + ", " + num(rank) + ")"; }

Frequency::Frequency(std::string frequency_, int64_t city_) : Object(-1), frequency(std::move(frequency_)), city(city_) {}
std::string Frequency::description() const { return "frequency(" + frequency + ", " + num(city) + ")"; }

Entity::Entity(int64_t id_, int64_t type_, int64_t subtype_) : Object(id_), type(type_), subtype(subtype_) {}
std::string Entity::description() const { return "entity(" + num(id) + ", " + num(type) + ", " + num(subtype) + ")"; }

Podcast::Podcast(int64_t id_, std::string name_, std::string artist_, std::string image_url_, std::string country_code_)
    : Object(id_), name(std::move(name_)), artist(std::move(artist_)), image_url(std::move(image_url_)),
      country_code(std::move(country_code_)) {}
std::string Podcast::description() const {
    // Adjacent literals are joined before any + is applied, so the heading and the "iden" label
    // form one literal, which then meets the std::string from num(). The artist is not printed.
    return " -- Podcast ---------------------------------\n"
           "\tiden = " + num(id) + "\n"
           "\tname = " + name + "\n"
           "\tcoun = " + country_code + "\n"
           "\tiurl = " + image_url + "\n";
}

Banner::Banner(int64_t id_, std::string image_url_, std::string link_)
    : Object(id_), image_url(std::move(image_url_)), link(std::move(link_)) {}
std::string Banner::description() const {
    return " -- Banner ---------------------------------\n"
           "\timage_url = " + image_url + "\n"
           "\tlink = " + link + "\n";
}

// ord is the second argument, right after id, and both are int64_t, so swapped values compile
// without complaint; the same goes for the three bools in a row. The streams, frequencies and
// genres lists start empty and have to be filled afterwards, as JSONExtractor::fillLists does for
// feed data.
Radio::Radio(int64_t id_, int64_t ord_, std::string name_, std::string search_terms_, std::string image_url_,
             int64_t country_, bool enabled_, bool hidden_, bool has_metadata_, std::string city_and_frequency_)
    : Object(id_), name(std::move(name_)), search_terms(std::move(search_terms_)), image_url(std::move(image_url_)),
      country(country_), ord(ord_), enabled(enabled_), hidden(hidden_), has_metadata(has_metadata_),
      city_and_frequency(std::move(city_and_frequency_)) {}
std::string Radio::description() const {
    std::string text = " -- RADIO ---------------------------------\n";
    text += "\tiden = " + num(id) + "\n";
    text += "\tnord = " + num(ord) + "\n";
    text += "\tname = " + name + "\n";
    text += "\tcoun = " + num(country) + "\n";
    text += "\tiurl = " + image_url + "\n";
    // An empty list drops its whole section, heading included. A filled one opens with a blank
    // line and ends every entry, the last too, with a comma: two streams give two indented lines
    // between "streams [" and "]".
    if (!streams.empty()) {
        text += "\n\tstreams [\n";
        for (const auto& s : streams) text += "\t\t" + s.description() + ",\n";
        text += "\t]\n";
    }
    if (!frequencies.empty()) {
        text += "\n\tfrequencies [\n";
        for (const auto& f : frequencies) text += "\t\t" + f.description() + ",\n";
        text += "\t]\n";
    }
    return text;
}

Record::Record(int64_t id_, std::string name_, std::string file_name_, std::string image_url_, std::string record_date_,
               int64_t top_id_)
    : Object(id_), name(std::move(name_)), file_name(std::move(file_name_)), record_date(std::move(record_date_)),
      image_url(std::move(image_url_)), top_id(top_id_) {}
// Follows the field order, so record_date is printed before image_url although the constructor
// takes them the other way round. The id is left out.
std::string Record::description() const {
    return "Record(" + name + ", " + file_name + ", " + record_date + ", " + image_url + ", " + num(top_id) + ")";
}

Top::Top(int64_t id_, std::string name_, std::string artist_, std::string stream_url_, std::string itunes_url_,
         std::string image_url_)
    : Object(id_), name(std::move(name_)), artist(std::move(artist_)), stream_url(std::move(stream_url_)),
      itunes_url(std::move(itunes_url_)), image_url(std::move(image_url_)) {}
std::string Top::description() const {
    return "Top(" + name + ", " + artist + ", " + stream_url + ", " + itunes_url + ", " + image_url + ")";
}

// The Top base is built first and takes six of the arguments; country_code_ is not among them, so
// it is still intact when it is moved into its field.
Music::Music(int64_t id_, std::string name_, std::string artist_, std::string stream_url_, std::string itunes_url_,
             std::string image_url_, std::string country_code_)
    : Top(id_, std::move(name_), std::move(artist_), std::move(stream_url_), std::move(itunes_url_),
          std::move(image_url_)),
      country_code(std::move(country_code_)) {}
std::string Music::description() const {
    return "Music(" + name + ", " + artist + ", " + stream_url + ", " + itunes_url + ", " + image_url + ", " +
           country_code + ")";
}

AppUsageEvt::AppUsageEvt(int64_t id_, std::string session_id_, std::string date_, int64_t startup_)
    : Object(id_), startup(startup_), session_id(std::move(session_id_)), date(std::move(date_)) {}
std::string AppUsageEvt::description() const {
    return "AppUsageEvent(" + session_id + ", " + date + ", " + num(startup) + ")";
}

// The id arrives unsigned but Object stores an int64_t, hence the cast. Values up to INT64_MAX
// stay the same; larger ones turn negative, so 18446744073709551615 becomes -1 in two's
// complement.
AppSearchEvt::AppSearchEvt(uint64_t id_, std::string search_term_, std::string origin_of_search_,
                           std::string country_code_, std::string date_)
    : Object(static_cast<int64_t>(id_)), date(std::move(date_)), search_term(std::move(search_term_)),
      country_code(std::move(country_code_)), origin_of_search(std::move(origin_of_search_)) {}
// The id and country_code are not printed, so equal texts can come from searches made for
// different countries.
std::string AppSearchEvt::description() const {
    return "AppSearchEvent(" + search_term + ", " + origin_of_search + ", " + date + ")";
}

AppPlaybackEvt::AppPlaybackEvt(uint64_t id_, uint64_t radio_, std::string start_date_, std::string play_date_,
                               std::string end_date_, uint64_t success_, uint64_t stream_, std::string stream_url_,
                               uint64_t metadata_, std::string error_domain_, int64_t error_code_,
                               std::string error_description_)
    : Object(static_cast<int64_t>(id_)), radio(radio_), start_date(std::move(start_date_)),
      play_date(std::move(play_date_)), end_date(std::move(end_date_)), success(success_), stream(stream_),
      stream_url(std::move(stream_url_)), metadata(metadata_), error_domain(std::move(error_domain_)),
      error_description(std::move(error_description_)), error_code(error_code_) {}
// A short form: play_date, metadata and the three error fields are not printed and have to be read
// from the object itself.
std::string AppPlaybackEvt::description() const {
    return "AppPlaybackEvents(" + unum(radio) + ", " + start_date + ", " + end_date + ", " + unum(success) + ", " +
           unum(stream) + ", " + stream_url + ")";
}

// The first three arguments are all uint64_t, so only their order tells id, radio and song apart.
AppSongEvt::AppSongEvt(uint64_t id_, uint64_t radio_, uint64_t song_, std::string start_date_, std::string end_date_,
                       uint64_t was_zapping_, std::string metadata_)
    : Object(static_cast<int64_t>(id_)), radio(radio_), song(song_), start_date(std::move(start_date_)),
      end_date(std::move(end_date_)), was_zapping(was_zapping_), metadata(std::move(metadata_)) {}
std::string AppSongEvt::description() const {
    return "AppSongEvent(" + unum(radio) + ", " + unum(song) + ", " + start_date + ", " + end_date + ", " +
           unum(was_zapping) + ", " + metadata + ")";
}

LastOpenURL::LastOpenURL(int64_t radio_, int64_t stream_, std::string stream_url_)
    : Object(-1), radio(radio_), stream(stream_), stream_url(std::move(stream_url_)) {}
// The id is printed although the constructors fix it at -1, so the text begins with
// "LastOpenURL(-1, " unless id was assigned later.
std::string LastOpenURL::description() const {
    return "LastOpenURL(" + num(id) + ", " + num(radio) + ", " + num(stream) + ", " + stream_url + ")";
}

}  // namespace RNV::Data
