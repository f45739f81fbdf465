#pragma once

#include "tests/support/FixtureHttpServer.h"

#include <cstdint>
#include <string>

// A small catalogue for the UI tests, written with the data layer's writers: a few countries; a
// station with diacritics in its name, a hidden one, one whose streams are all dead, one without a
// country; the live streams are served by a fixture HTTP server in the test process.
class FixtureCatalogue {
public:
    enum StationId : int64_t {
        RockFm = 1,
        CafeZurich = 2,   // "Café Zürich FM"
        HiddenFm = 3,     // hidden
        BrokenFm = 4,     // "Broken FM": every stream refused
        NowhereFm = 5,    // no country
    };
    enum CountryId : int64_t { Germany = 1, Switzerland = 2, France = 3 };

    // Makes the database file at the path (replacing any) and starts the stream server.
    explicit FixtureCatalogue(const std::string& path);

    const std::string& path() const { return m_path; }
    testsupport::FixtureHttpServer& server() { return m_server; }
    // The address the server answers for a station's first stream.
    std::string streamUrl(int64_t radio) const;
    // Set when every writer succeeded.
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    testsupport::FixtureHttpServer m_server;
    bool m_ok = false;
};
