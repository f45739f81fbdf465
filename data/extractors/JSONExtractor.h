#pragma once

#include "data/model/DataModel.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct json_t;

// Holds one parsed catalogue-service answer and turns its parts into model lists.
// Reading keeps to the outside-data limits (nesting, values, memory: platform/foundation/JsonReader.h)
// and keeps only what the extractions use: members they never read are passed over and list
// entries without an integer "id" are dropped (and counted as skipped) while reading. A text that
// breaks a limit does not load, with a log line.
// Outside input: nodes that cannot be stored safely (a radio whose id is not a positive integer or
// whose "enabled" is not a JSON boolean, non-object elements, streams and genre ids that are not
// positive integers) are skipped and counted, never guessed at. Streams keep to http, https, mms,
// mmsh, mmst, rtsp and rtmp; images and banner links to http and https; a radio image with another
// scheme is dropped, a stream or banner skipped.
//
// Threads: one thread at a time (the refresh parses and extracts on one background queue).
class JSONExtractor {
public:
    // The JSON library's parse-error record of the last load.
    struct ParseError {
        int line = 0;
        int column = 0;
        int position = 0;
        std::string source;
        std::string text;
    };

    JSONExtractor() = default;
    ~JSONExtractor();
    JSONExtractor(const JSONExtractor&) = delete;
    JSONExtractor& operator=(const JSONExtractor&) = delete;

    // Replace the held document; true when a document was parsed. With `stop`, the reading ends
    // early, as a failure that keeps nothing, once the flag is set (from any thread).
    bool loadFromString(const std::string& text, const std::atomic<bool>* stop = nullptr);
    bool loadFromFile(const std::string& path);
    // "location(<line>, <column>) position=<position>, source=<source>, text=<message>\n".
    std::string errorText() const;

    // True when the document is a catalogue answer: an "objects" object with an integer
    // "timestamp". Anything else is unexpected data and must not be written.
    bool isCatalogueAnswer() const;
    // Nodes skipped by the extractions since the last load.
    int skippedNodes() const { return m_skipped; }

    bool extractGenres(std::vector<RNV::Data::Genre>& genres);
    bool extractCountries(std::vector<RNV::Data::Country>& countries);
    bool extractStates(std::vector<RNV::Data::State>& states);
    bool extractCities(std::vector<RNV::Data::City>& cities);
    bool extractRadios(std::vector<RNV::Data::Radio>& radios);
    bool extractGlobalOperations(std::vector<RNV::Data::Radio>& radios);
    bool extractAdSettings(std::string& title, std::string& message, std::string& actionButtonText,
                           std::string& actionButtonLink, std::string& cancelButtonText, int64_t& showEvery,
                           int64_t& openPanelEvery, std::vector<RNV::Data::Banner>& banners);
    // objects.timestamp as decimal text; "0" when missing.
    std::string extractTimestamp() const;

private:
    bool load(std::string_view text, const std::string& source, const std::atomic<bool>* stop = nullptr);
    void clear();
    json_t* objects() const;
    json_t* member(const char* name) const;
    // Fills the genres, streams and frequencies of a radio or a global operation.
    void fillLists(json_t* node, RNV::Data::Radio& radio);

    json_t* m_root = nullptr;
    ParseError m_error;
    int m_skipped = 0;
};
