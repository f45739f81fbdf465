/*
 * Reads a catalogue answer in JSON, keeps a trimmed document and turns its lists into model
 * objects. A load feeds parser events to CatalogueBuilder, which builds a Jansson tree within a
 * budget and hands it over only if the whole text was accepted. The extract methods then walk that
 * tree, so a load must succeed before they find anything; without one they see empty lists.
 * Entries that cannot be used are left out and counted in m_skipped, which starts with the number
 * dropped during the load and grows with the extractions.
 */
#include "data/extractors/JSONExtractor.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Log.h"

#include <jansson.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

using namespace RNV::Data;

namespace {

// The field helpers never fail: a missing member, a wrong type or a null node gives the neutral
// value, here 0. A number written as 5.0 is not an integer and gives 0 too.
int64_t intField(json_t* node, const char* key) {
    json_t* value = json_object_get(node, key);
    return json_is_integer(value) ? static_cast<int64_t>(json_integer_value(value)) : 0;
}

// Only a literal true counts; 1 or "true" reads as false.
bool boolField(json_t* node, const char* key) { return json_is_true(json_object_get(node, key)); }

// Any JSON number: a coordinate written as 10 is 10.0.
double realField(json_t* node, const char* key) {
    json_t* value = json_object_get(node, key);
    return json_is_number(value) ? json_number_value(value) : 0.0;
}

std::string stringField(json_t* node, const char* key) {
    json_t* value = json_object_get(node, key);
    if (!json_is_string(value)) return {};
    // The length is passed on so that a zero character inside the text does not cut it short.
    return std::string(json_string_value(value), json_string_length(value));
}

// Writes out only on success. Zero is refused because it is also what intField gives for a missing
// id.
bool positiveInteger(json_t* value, int64_t& out) {
    if (!json_is_integer(value) || json_integer_value(value) <= 0) return false;
    out = static_cast<int64_t>(json_integer_value(value));
    return true;
}

// The scheme of "scheme://...", lower-cased; "" when the text has none.
std::string schemeOf(const std::string& url) {
    size_t end = url.find("://");
    // "://host" has an empty scheme and is treated like a text without one.
    if (end == std::string::npos || end == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < end; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool allowed = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!allowed) return {};
        scheme += c;
    }
    return scheme;
}

// Streams may only name network protocols the player speaks.
bool isStreamUrl(const std::string& url) {
    static const char* const schemes[] = {"http", "https", "mms", "mmsh", "mmst", "rtsp", "rtmp"};
    // A text without a scheme gives "", which matches nothing in the list, so relative addresses
    // are refused as well.
    std::string scheme = schemeOf(url);
    for (const char* allowed : schemes) {
        if (scheme == allowed) return true;
    }
    return false;
}

bool isWebUrl(const std::string& url) {
    std::string scheme = schemeOf(url);
    return scheme == "http" || scheme == "https";
}

// Builds the held document from parser events, without recursion and within the outside-data
// limits. Members the extractions never read are passed over, and list entries they would skip
// for want of an integer "id" are dropped as soon as they end, so memory follows what is kept.
// Threads: one.
class CatalogueBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // The text is only viewed and must outlive the builder, because fail() goes back to it to work
    // out the line.
    CatalogueBuilder(std::string_view text, const std::atomic<bool>* stop)
        : m_text(text), m_budget(text.size(), limits()), m_stop(stop) {}
    // Frees a tree that was never taken, as after a refused or stopped load. Unfinished containers
    // already hang from the root, so one release covers them.
    ~CatalogueBuilder() {
        if (m_root) json_decref(m_root);
    }

    // Each scalar event makes its value first and passes ownership to scalar(), which stores or
    // releases it.
    bool null() { return scalar(json_null(), kScalar); }
    bool boolean(bool value) { return scalar(json_boolean(value), kScalar); }
    bool number_integer(number_integer_t value) { return scalar(json_integer(value), kScalar); }
    bool number_unsigned(number_unsigned_t value) {
        // Past the signed range: kept as a number that no integer field accepts.
        if (value > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(json_real(static_cast<double>(value)), kScalar);
        // Up to INT64_MAX the value fits Jansson's signed integer, so the cast changes nothing.
        return scalar(json_integer(static_cast<json_int_t>(value)), kScalar);
    }
    bool number_float(number_float_t value, const string_t&) { return scalar(json_real(value), kScalar); }
    bool string(string_t& value) { return scalar(json_stringn(value.data(), value.size()), kScalar + value.size()); }
    // JSON text never produces this event; binary values exist only in the parser's other formats.
    bool binary(binary_t&) { return false; }

    // The size hint is ignored, as it is unknown for JSON text.
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        // Inside a passed-over value names do not matter, and m_open.back() is still the container
        // outside it.
        if (m_skipping) return true;
        const Frame& frame = m_open.back();
        m_key = name;
        // At the root only "objects" is kept, and inside it only the known members. For "extra":
        // [1, [2]] this sets m_skipNext, the outer array raises m_skipping to 1, the inner one to
        // 2, and their ends bring it back to 0. The name of a passed-over member costs no budget.
        m_skipNext = (frame.role == Role::Root && name != "objects") ||
                     (frame.role == Role::Objects && !isKnownMember(name));
        return m_skipNext || m_budget.keep(kMember + name.size());
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& failure) {
        fail(position, failure.what());
        // Returning false ends the parse; there is no attempt to recover.
        return false;
    }

    // Ownership moves to the caller, and the destructor then finds nothing to free.
    json_t* take() { return std::exchange(m_root, nullptr); }
    JSONExtractor::ParseError error() const {
        JSONExtractor::ParseError error = m_error;
        // When a handler refuses a value the parser stops without calling parse_error, so the
        // reason is found in the budget.
        if (error.text.empty() && !m_budget.error().empty()) error.text = m_budget.error();
        return error;
    }
    int dropped() const { return m_dropped; }
    bool stopped() const { return m_stopped; }

private:
    // About what Jansson spends on each kind of value.
    static constexpr std::size_t kScalar = 48;
    static constexpr std::size_t kContainer = 224;
    static constexpr std::size_t kMember = 64;

    // What a container is for, which decides the filtering. Elements of an entry list and of a
    // stream list are both Entry. Other marks containers whose elements are kept as they come,
    // such as the "genres" and "cities" lists inside a radio.
    enum class Role { Root, Objects, EntryList, Entry, StreamList, Other };
    struct Frame {
        // Borrowed: the parent, or m_root, owns the value.
        json_t* value;
        bool array;
        Role role;
    };

    // A whole catalogue (80,000 stations, some 40 values each) is far more values than other
    // answers; memory stays bounded by the budget per byte of text.
    static platform::JsonLimits limits() {
        platform::JsonLimits limits;
        // This is 16,777,216, roughly five times the 3.2 million values that 80,000 stations with
        // 40 values each would give.
        limits.maxElements = std::size_t(1) << 24;
        return limits;
    }

    // A new extraction must have its member listed here, or the builder drops the data before the
    // extraction can see it.
    static bool isKnownMember(const std::string& name) {
        static const char* const known[] = {"timestamp", "radios", "global_ops", "genres", "countries",
                                            "states",    "cities", "ad",         "banners"};
        for (const char* k : known)
            if (name == k) return true;
        return false;
    }

    Role childRole(bool array) const {
        // For {"objects": {"radios": [{"streams": [{}]}]}} the roles from the outside in are Root,
        // Objects, EntryList, Entry, StreamList and Entry.
        if (m_open.empty()) return Role::Root;
        const Frame& parent = m_open.back();
        if (parent.role == Role::Root && !parent.array && !array) return Role::Objects;
        // "timestamp" and "ad" are not lists of entries, so an array found there is not filtered.
        // A "cities" list inside a radio does not get here either, as its parent is an Entry; its
        // elements carry "city_id" and would all be lost to the test for "id".
        if (parent.role == Role::Objects && array && m_key != "timestamp" && m_key != "ad") return Role::EntryList;
        if (parent.role == Role::EntryList) return Role::Entry;
        if (parent.role == Role::Entry && array && m_key == "streams") return Role::StreamList;
        if (parent.role == Role::StreamList) return Role::Entry;
        return Role::Other;
    }

    // Hangs a new value where it belongs; false when it cannot be added.
    bool attach(json_t* value) {
        // Jansson gives null when it cannot make a value, for instance when memory runs out.
        if (!value) {
            m_budget.fail("a value could not be made");
            return false;
        }
        if (m_open.empty()) {
            m_root = value;
            return true;
        }
        json_t* parent = m_open.back().value;
        // Both calls take over the reference even when they fail, so neither this method nor its
        // callers may release the value afterwards.
        int rc = m_open.back().array ? json_array_append_new(parent, value)
                                     : json_object_setn_new(parent, m_key.data(), m_key.size(), value);
        if (rc != 0) m_budget.fail("a value could not be stored");
        return rc == 0;
    }

    // An element of an entry list without an integer id is dropped now, as every extraction would
    // skip it.
    void filterLast() {
        if (m_open.empty()) return;
        const Frame& list = m_open.back();
        if (list.role != Role::EntryList && list.role != Role::StreamList) return;
        // The list has at least one element here, because the value just finished was attached to
        // it.
        size_t last = json_array_size(list.value) - 1;
        json_t* entry = json_array_get(list.value, last);
        // Scalars and arrays fail the object test and are dropped as well. Zero or negative ids
        // pass; the extractions decide about those.
        if (json_is_object(entry) && json_is_integer(json_object_get(entry, "id"))) return;
        json_array_remove(list.value, last);
        // Gives back everything counted since the entry began, its nested values included, so a
        // long list of useless entries does not use up the budget.
        m_budget.release(m_budget.bytes() - m_before.back().first, m_budget.elements() - m_before.back().second);
        ++m_dropped;
    }

    bool scalar(json_t* value, std::size_t cost) {
        // m_skipNext covers just one value, so it is cleared here. The value was already made and
        // has to be released.
        if (m_skipping || m_skipNext) {
            m_skipNext = false;
            if (value) json_decref(value);
            return true;
        }
        // Taken before the cost is counted, so that filterLast can return exactly that cost. On
        // failure the entry stays behind, which is harmless because the parse ends there.
        m_before.emplace_back(m_budget.bytes(), m_budget.elements());
        if (!m_budget.keep(cost)) {
            if (value) json_decref(value);
            return false;
        }
        if (!attach(value)) return false;
        filterLast();
        m_before.pop_back();
        return true;
    }

    bool open(bool array) {
        // Looked at once per object or array: often enough to stop within a moment.
        if (m_stop && m_stop->load(std::memory_order_relaxed)) {
            m_stopped = true;
            return false;
        }
        // Nesting is counted for passed-over containers too, so the depth limit holds for them;
        // close() leaves once for each.
        if (!m_budget.enter()) return false;
        if (m_skipping || m_skipNext) {
            m_skipNext = false;
            // Counts the open containers inside a passed-over value. Everything is ignored until
            // it is back at 0.
            ++m_skipping;
            return true;
        }
        m_before.emplace_back(m_budget.bytes(), m_budget.elements());
        // Must come before the push below, since the role depends on the parent still being on
        // top.
        Role role = childRole(array);
        json_t* value = array ? json_array() : json_object();
        if (!m_budget.keep(kContainer)) {
            if (value) json_decref(value);
            return false;
        }
        // The container is attached while empty and filled in place, so its parent owns it from
        // the start.
        if (!attach(value)) return false;
        m_open.push_back({value, array, role});
        return true;
    }

    bool close() {
        m_budget.leave();
        if (m_skipping) {
            --m_skipping;
            return true;
        }
        // Popped before the filter, which then finds the list around the finished entry on top.
        m_open.pop_back();
        filterLast();
        m_before.pop_back();
        return true;
    }

    void fail(std::size_t position, const std::string& text) {
        // The first error is kept, as later ones would only follow from it.
        if (!m_error.text.empty()) return;
        // Line and column of the byte where reading stopped, as the load error gives them.
        position = std::min(position, m_text.size());
        auto before = m_text.substr(0, position);
        auto lastBreak = before.rfind('\n');
        m_error.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
        m_error.column = static_cast<int>(lastBreak == std::string_view::npos ? position : position - lastBreak - 1);
        m_error.position = static_cast<int>(position);
        m_error.text = text;
    }

    std::string_view m_text;
    platform::JsonBudget m_budget;
    json_t* m_root = nullptr;
    // The containers being built, outermost first. Passed-over ones are not here, only counted in
    // m_skipping.
    std::vector<Frame> m_open;
    // Budget totals before each value still being built, to give back what a dropped entry took.
    std::vector<std::pair<std::size_t, std::size_t>> m_before;
    // The latest member name, used both to store the value and to find its role; it means nothing
    // while the parent is an array.
    std::string m_key;
    bool m_skipNext = false;
    int m_skipping = 0;
    int m_dropped = 0;
    // Set by another party and only read here; null means the load cannot be stopped.
    const std::atomic<bool>* m_stop;
    bool m_stopped = false;
    JSONExtractor::ParseError m_error;
};

}  // namespace

JSONExtractor::~JSONExtractor() { clear(); }

bool JSONExtractor::loadFromString(const std::string& text, const std::atomic<bool>* stop) {
    return load(text, "<string>", stop);
}

bool JSONExtractor::loadFromFile(const std::string& path) {
    auto text = platform::readFile(path);
    if (!text) {
        clear();
        // There is no place in the text to report, so line and column are -1.
        m_error = {-1, -1, 0, path, "unable to open " + path};
        return false;
    }
    return load(*text, path);
}

// Every json_t pointer obtained from the document is dead after this. The last error is kept, so
// errorText() still works.
void JSONExtractor::clear() {
    if (m_root) json_decref(m_root);
    m_root = nullptr;
    m_skipped = 0;
}

// The old document goes first, so a failed load leaves none rather than an outdated one. Values
// are copied into the tree, and the text is not needed after the return.
bool JSONExtractor::load(std::string_view text, const std::string& source, const std::atomic<bool>* stop) {
    clear();
    CatalogueBuilder builder(text, stop);
    // The last argument makes the parser refuse anything but white space after the document.
    bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    m_error = builder.error();
    m_error.source = source;
    // Tested first because a stop also makes the parse return false, and it would otherwise be
    // logged as a refused answer.
    if (builder.stopped()) {
        m_error.text = "stopped before its end";
        platform::Log::info("Catalogue answer (%s) not read: stopped before its end", source.c_str());
        return false;
    }
    if (!parsed || !m_error.text.empty()) {
        platform::Log::warning("Catalogue answer (%s) refused: %s", source.c_str(), m_error.text.c_str());
        return false;
    }
    // From here the extractor owns the tree and releases it in clear().
    m_root = builder.take();
    m_skipped = builder.dropped();
    if (m_skipped > 0)
        platform::Log::warning("Catalogue answer (%s): %d list entries without an id dropped", source.c_str(), m_skipped);
    return m_root != nullptr;
}

std::string JSONExtractor::errorText() const {
    return "location(" + std::to_string(m_error.line) + ", " + std::to_string(m_error.column) +
           ") position=" + std::to_string(m_error.position) + ", source=" + m_error.source + ", text=" + m_error.text +
           "\n";
}

// Borrowed from the document, like what member() returns. Null covers no document, a root that is
// not an object, and an "objects" of another type.
json_t* JSONExtractor::objects() const {
    json_t* objects = m_root ? json_object_get(m_root, "objects") : nullptr;
    return json_is_object(objects) ? objects : nullptr;
}

json_t* JSONExtractor::member(const char* name) const {
    json_t* o = objects();
    return o ? json_object_get(o, name) : nullptr;
}

// An integer "timestamp" is the mark of a catalogue answer; valid JSON without it, such as an
// error reply, gives false.
bool JSONExtractor::isCatalogueAnswer() const { return json_is_integer(member("timestamp")); }

// Adds to the vector without clearing it, as the other list extractions do. A missing list has
// size 0 in Jansson, so it counts as empty and the result is still true.
bool JSONExtractor::extractGenres(std::vector<Genre>& genres) {
    json_t* array = member("genres");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        // Loading already removed entries without an integer id, so intField reads a real id
        // below.
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        genres.emplace_back(intField(node, "id"), stringField(node, "name"));
    }
    return true;
}

// The two flags are false unless the entry says true, so a country without "enabled" comes out
// disabled.
bool JSONExtractor::extractCountries(std::vector<Country>& countries) {
    json_t* array = member("countries");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        countries.emplace_back(intField(node, "id"), stringField(node, "name"), stringField(node, "country_code"),
                               boolField(node, "use_states"), boolField(node, "enabled"));
    }
    return true;
}

bool JSONExtractor::extractStates(std::vector<State>& states) {
    json_t* array = member("states");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        states.emplace_back(intField(node, "id"), stringField(node, "name"), intField(node, "country_id"));
    }
    return true;
}

// A missing coordinate becomes 0.0 and cannot be told from a real zero.
bool JSONExtractor::extractCities(std::vector<City>& cities) {
    json_t* array = member("cities");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        cities.emplace_back(intField(node, "id"), stringField(node, "name"), intField(node, "state_id"),
                            intField(node, "country_id"), realField(node, "latitude"), realField(node, "longitude"));
    }
    return true;
}

// Fills genres, streams and frequencies for both radios and global operations. A bad element costs
// only itself: it is counted and the radio stays.
void JSONExtractor::fillLists(json_t* node, Radio& radio) {
    json_t* genres = json_object_get(node, "genres");
    for (size_t i = 0; i < json_array_size(genres); ++i) {
        int64_t genre = 0;
        if (positiveInteger(json_array_get(genres, i), genre)) {
            radio.genres.push_back(genre);
        } else {
            ++m_skipped;
        }
    }
    json_t* streams = json_object_get(node, "streams");
    for (size_t i = 0; i < json_array_size(streams); ++i) {
        json_t* stream = json_array_get(streams, i);
        int64_t id = 0;
        // The load only made sure that the id is an integer; here it must also be above zero.
        if (!json_is_object(stream) || !positiveInteger(json_object_get(stream, "id"), id)) {
            ++m_skipped;
            continue;
        }
        std::string url = stringField(stream, "stream_url");
        if (!isStreamUrl(url)) {
            ++m_skipped;
            continue;
        }
        radio.streams.emplace_back(id, std::move(url), intField(stream, "rank"), intField(stream, "quality"));
    }
    json_t* cities = json_object_get(node, "cities");
    for (size_t i = 0; i < json_array_size(cities); ++i) {
        json_t* city = json_array_get(cities, i);
        if (!json_is_object(city)) {
            ++m_skipped;
            continue;
        }
        // The frequency is taken as text: one given as a number reads as "". The city id is not
        // checked and may be 0.
        radio.frequencies.emplace_back(stringField(city, "frequency"), intField(city, "city_id"));
    }
}

// Stricter than the other lists: the id must be positive and "enabled" must be a real boolean, not
// merely absent.
bool JSONExtractor::extractRadios(std::vector<Radio>& radios) {
    json_t* array = member("radios");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        int64_t id = 0;
        // A radio the writer cannot identify, or whose enabled state is unclear, is left alone
        // rather than turned into a delete.
        if (!json_is_object(node) || !positiveInteger(json_object_get(node, "id"), id) ||
            !json_is_boolean(json_object_get(node, "enabled"))) {
            ++m_skipped;
            continue;
        }
        Radio radio(id, intField(node, "n_ord"), stringField(node, "name"), stringField(node, "search_terms"),
                    stringField(node, "image_url"), intField(node, "country_id"), boolField(node, "enabled"),
                    boolField(node, "hidden"), boolField(node, "has_metadata"), std::string());
        // An unusable image address is emptied while the radio is kept, so m_skipped can grow
        // without a radio being lost.
        if (!radio.image_url.empty() && !isWebUrl(radio.image_url)) {
            radio.image_url.clear();
            ++m_skipped;
        }
        fillLists(node, radio);
        radios.push_back(std::move(radio));
    }
    return true;
}

// Reads a shorter kind of entry into the same Radio type. Name, search terms and image stay empty,
// the country is 0 and enabled is fixed to true, so these values say nothing about the answer.
bool JSONExtractor::extractGlobalOperations(std::vector<Radio>& radios) {
    json_t* array = member("global_ops");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        Radio radio(intField(node, "id"), intField(node, "n_ord"), std::string(), std::string(), std::string(), 0,
                    true, boolField(node, "hidden"), false, std::string());
        fillLists(node, radio);
        radios.push_back(std::move(radio));
    }
    return true;
}

// Overwrites every output, unlike the list extractions, so nothing from an earlier call remains.
bool JSONExtractor::extractAdSettings(std::string& title, std::string& message, std::string& actionButtonText,
                                      std::string& actionButtonLink, std::string& cancelButtonText,
                                      int64_t& showEvery, int64_t& openPanelEvery, std::vector<Banner>& banners) {
    json_t* ad = member("ad");
    // With a null node each field helper gives its neutral value: the texts become empty and both
    // intervals 0.
    if (!json_is_object(ad)) ad = nullptr;
    title = stringField(ad, "title");
    message = stringField(ad, "message");
    actionButtonText = stringField(ad, "action_btn_text");
    actionButtonLink = stringField(ad, "action_btn_url");
    cancelButtonText = stringField(ad, "cancel_btn_text");
    showEvery = intField(ad, "show_every");
    openPanelEvery = intField(ad, "open_panel_every");
    banners.clear();
    json_t* array = member("banners");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        std::string image = stringField(node, "image_url");
        std::string link = stringField(node, "link");
        // The image is required, the link optional: an empty link passes, but one that is not http
        // or https drops the whole banner.
        if (!isWebUrl(image) || (!link.empty() && !isWebUrl(link))) {
            ++m_skipped;
            continue;
        }
        banners.emplace_back(intField(node, "id"), std::move(image), std::move(link));
    }
    return true;
}

// Gives "0" when there is no document or no integer timestamp; isCatalogueAnswer() tells that
// apart from a real 0.
std::string JSONExtractor::extractTimestamp() const { return std::to_string(intField(objects(), "timestamp")); }
