/*
 * Builds the database and the web server that the UI tests take their stations from. The
 * constructor serves a fake MP3 for each live station, creates the schema in a fresh file, then
 * reopens that file through DatabaseController to write the rows. A failed step leaves m_ok false,
 * so callers check ok() before using the data.
 */
#include "tests/app/FixtureCatalogue.h"

#include "data/controllers/DatabaseController.h"
#include "data/database/SqliteFile.h"

#include <filesystem>

using RNV::Data::Country;
using RNV::Data::Genre;
using RNV::Data::Stream;

namespace {
// A few bytes of MPEG audio frame headers stand in for a stream body.
std::string streamBody() {
    std::string body;
    // Each round adds 4 + 413 = 417 bytes, so the body has 64 * 417 = 26,688 bytes.
    for (int i = 0; i < 64; ++i) body += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    return body;
}
}  // namespace

FixtureCatalogue::FixtureCatalogue(const std::string& path) : m_path(path) {
    // BrokenFm gets no page, as its streams point at a refused port.
    for (int64_t id : {RockFm, CafeZurich, HiddenFm, NowhereFm})
        m_server.serve("/streams/" + std::to_string(id) + ".mp3", streamBody(), "audio/mpeg");
    m_server.start();

    std::filesystem::remove(path);
    {
        // The scope ends this raw connection before the controller opens the same path.
        SqliteFile file;
        SqliteStatus status;
        if (!file.open(path, false, &status) || !file.executeScript(QUORVEL_SCHEMA_SCRIPT, &status)) return;
        file.close();
    }
    DatabaseController controller(path, true);
    if (!controller.open()) return;
    const int refused = testsupport::refusedPort();
    auto radio = [&](int64_t id, int64_t ord, const std::string& name, int64_t country, bool hidden) {
        RNV::Data::Radio r(id, ord, name, "", "", country, true, hidden, false, "");
        if (id == BrokenFm) {
            // Stream ids derive from the station id: 4 gives 40 and 41, while 1 gives 10.
            r.streams = {Stream(id * 10, "http://127.0.0.1:" + std::to_string(refused) + "/a.mp3", 1, 128),
                         Stream(id * 10 + 1, "http://127.0.0.1:" + std::to_string(refused) + "/b.mp3", 2, 64)};
        } else {
            r.streams = {Stream(id * 10, streamUrl(id), 1, 128)};
        }
        return r;
    };
    // Countries go in before the radios that name them; && stops at the first writer that fails.
    m_ok = controller.updateCountries({Country(Germany, "Germany", "de", false, true),
                                       Country(Switzerland, "Switzerland", "ch", false, true),
                                       Country(France, "France", "fr", false, true)}) &&
           controller.updateGenres({Genre(1, "Pop"), Genre(2, "Jazz")}) &&
           controller.updateRadios({radio(RockFm, 1, "Rock FM", Germany, false),
                                    radio(CafeZurich, 2, "Café Zürich FM", Switzerland, false),
                                    radio(HiddenFm, 3, "Hidden FM", France, true),
                                    radio(BrokenFm, 4, "Broken FM", Germany, false),
                                    radio(NowhereFm, 5, "Nowhere FM", 0, false)});
}

std::string FixtureCatalogue::streamUrl(int64_t radio) const {
    return m_server.url("/streams/" + std::to_string(radio) + ".mp3");
}
