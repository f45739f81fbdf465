// Catalogue queries and writers on a generated catalogue of 50,000 stations and 100,000 streams.
// Each controller call runs next to the same SQL through sqlite3 directly, so the ratio shows
// what the wrapper (statement cache, locking, argument binding, record sets, model objects) costs.

#include "data/controllers/DatabaseController.h"
#include "data/extractors/JSONExtractor.h"
#include "tools/catalogue/CatalogueFeedGenerator.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace RNV::Data;
namespace fs = std::filesystem;

namespace {

// Times DatabaseController calls and their bare sqlite3 counterparts in pairs named BM_x and
// BM_x_sqlite. The first catalogue() call generates a feed, builds a database from it and opens
// two connections to that file, the controller's and the raw handle, which the read and delta
// benchmarks share. Bare radio queries go through bareRadios, which takes a statement and a
// binding callback, and bare writes go through bareUpdateRadios. The full writes work on a fresh
// copy of a schema-only file, while the delta writes change the shared catalogue and so are
// registered after the reads.
constexpr int kStations = 50000;
constexpr int kDelta = 500;
// Half of kStations, read by both stream benchmarks. An id with no station would leave only an
// empty lookup to time.
constexpr int64_t kSomeRadio = 25000;

// The controller's statement texts, repeated for the bare runs.
#define CITY_AND_FREQUENCY "c.name || case when rc.frequency!='' then ' - ' || rc.frequency else '' end"
// The subselect yields one label per station: city 'Munich' with frequency '99.1' gives 'Munich -
// 99.1', and an empty or NULL frequency gives just 'Munich'. City 0 is skipped, so a station with
// no other city gets NULL. bareRadios reads the columns by index, from id at 0 to the label at 8,
// so the four radio queries must keep this order.
const char* const kAllRadiosSql =
    "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata, (select " CITY_AND_FREQUENCY
    " from radios_cities rc,city c where radio.id=rc.radio and rc.city=c.id and rc.city!=0 limit 1) FROM radio ORDER "
    "BY ord ASC;";
// In SQL the escape character is a single backslash; placed before % or _ it makes LIKE match that
// character itself. The two placeholders take the same pattern, one for each searched column.
const char* const kRadiosWithNameSql =
    "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata, (select " CITY_AND_FREQUENCY
    " from radios_cities rc,city c where radio.id=rc.radio and rc.city=c.id and rc.city!=0 limit 1) FROM radio WHERE "
    "name like ? ESCAPE '\\' or search_terms like ? ESCAPE '\\' ORDER BY ord;";
// The inner join drops stations whose country has no row in the country table, and an unknown code
// gives an empty result.
const char* const kRadiosFromCountryCodeSql =
    "SELECT r.id, r.ord, r.name, r.search_terms, r.image_url, r.country, r.hidden, r.has_metadata, (select " CITY_AND_FREQUENCY
    " from radios_cities rc,city c where r.id=rc.radio and rc.city=c.id and rc.city!=0 limit 1) FROM radio r INNER "
    "JOIN country ct ON r.country = ct.id AND ct.code = ? ORDER BY r.ord ASC;";
const char* const kStreamsSql = "SELECT id, url, quality, rank from stream where radio = ?;";
// This label has no FROM of its own: it uses the c and rc of the outer join. That join gives one
// row per station and city, so a station with three cities can appear three times, and the limit
// of 500 counts these rows, not stations.
const char* const kNearRadiosSql =
    "SELECT r.id, ord, r.name, search_terms, image_url, r.country, hidden, has_metadata, (select " CITY_AND_FREQUENCY
    ") FROM radio r INNER JOIN radios_cities rc ON r.id=rc.radio inner join city c on rc.city = c.id ORDER BY "
    "distance(latitude, longitude, ?, ?) limit 500";
// bareUpdateRadios addresses these by position: 0 to 3 are deletes bound to the station id alone,
// 4 to 7 insert the radio, city, genre and stream rows. Moving or adding an entry means changing
// the indexes there. The deletes come first because INSERT OR REPLACE only replaces rows with a
// clashing key, so a stream the station no longer lists would otherwise stay.
const char* const kWriterSql[] = {
    "DELETE FROM last_open_urls WHERE radio = ?",
    "DELETE FROM stream WHERE radio = ?",
    "DELETE FROM radios_cities WHERE radio = ?",
    "DELETE FROM radios_genres WHERE radio = ?",
    "INSERT OR REPLACE INTO radio(id, ord, name, search_terms, country, image_url, hidden, has_metadata)   "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO radios_cities(radio, city, frequency)      VALUES(?, ?, ?)",
    "INSERT OR REPLACE INTO radios_genres(radio, genre)                VALUES(?, ?)",
    "INSERT OR REPLACE INTO stream(id, radio, quality, url, rank)      VALUES(?, ?, ?, ?, ?)",
};

// A row read the way a caller of the bare API would keep it.
struct BareRow {
    int64_t id, ord, country;
    std::string name, terms, image, city;
    bool hidden, metadata;
};

// A NULL column, such as the label of a station without a city, becomes an empty string. The text
// is fetched before its byte count because sqlite3_column_text may convert the value and so change
// its length.
std::string text(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

// The argument count goes unread: the function is registered for exactly four arguments, and
// SQLite refuses to prepare a call with another number.
void distance(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_double(context, SqliteDistance(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1]),
                                                  sqlite3_value_double(argv[2]), sqlite3_value_double(argv[3])));
}

sqlite3* openBare(const std::string& path) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        throw std::runtime_error("open " + path);
    // The controller has its own connection to the shared file, so a lock held there is waited for
    // up to 5 seconds before a call gives SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    // SQL functions belong to one connection, so each bare handle needs its own distance for
    // kNearRadiosSql to prepare.
    sqlite3_create_function(db, "distance", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, distance, nullptr, nullptr);
    return db;
}

// Runs a radio-row statement to its end and keeps the rows.
std::vector<BareRow> bareRadios(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    // The statement is compiled and finalized on every call, so both costs are part of each bare
    // timing.
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    bind(s);
    std::vector<BareRow> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The values follow BareRow's member order, not the select order: country is column 5 but
        // comes third.
        rows.push_back(BareRow{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 5),
                               text(s, 2), text(s, 3), text(s, 4), text(s, 8), sqlite3_column_int(s, 6) != 0,
                               sqlite3_column_int(s, 7) != 0});
    }
    sqlite3_finalize(s);
    return rows;
}

// Writes radios with the writer's statements in one transaction.
void bareUpdateRadios(sqlite3* db, const std::vector<Radio>& radios) {
    constexpr int n = sizeof kWriterSql / sizeof kWriterSql[0];
    sqlite3_stmt* s[n];
    for (int i = 0; i < n; ++i) sqlite3_prepare_v2(db, kWriterSql[i], -1, &s[i], nullptr);
    auto run = [](sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("bare write");
        // A statement must be reset before it can be bound again. Old bindings survive the reset,
        // so each use below binds every parameter anew.
        sqlite3_reset(st);
    };
    auto bindText = [](sqlite3_stmt* st, int i, const std::string& t) {
        sqlite3_bind_text(st, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    };
    // One transaction spans all stations; otherwise each statement would commit on its own.
    // EXCLUSIVE takes the write lock here rather than at the first delete.
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    for (const Radio& r : radios) {
        for (int i = 0; i < 4; ++i) {
            sqlite3_bind_int64(s[i], 1, r.id);
            run(s[i]);
        }
        sqlite3_bind_int64(s[4], 1, r.id);
        sqlite3_bind_int64(s[4], 2, r.ord);
        bindText(s[4], 3, r.name);
        bindText(s[4], 4, r.search_terms);
        sqlite3_bind_int64(s[4], 5, r.country);
        bindText(s[4], 6, r.image_url);
        sqlite3_bind_int(s[4], 7, r.hidden);
        sqlite3_bind_int(s[4], 8, r.has_metadata);
        run(s[4]);
        for (const Frequency& f : r.frequencies) {
            sqlite3_bind_int64(s[5], 1, r.id);
            sqlite3_bind_int64(s[5], 2, f.city);
            bindText(s[5], 3, f.frequency);
            run(s[5]);
        }
        for (int64_t g : r.genres) {
            sqlite3_bind_int64(s[6], 1, r.id);
            sqlite3_bind_int64(s[6], 2, g);
            run(s[6]);
        }
        for (const Stream& st : r.streams) {
            sqlite3_bind_int64(s[7], 1, st.id);
            sqlite3_bind_int64(s[7], 2, r.id);
            sqlite3_bind_int64(s[7], 3, st.quality);
            bindText(s[7], 4, st.url);
            sqlite3_bind_int64(s[7], 5, st.rank);
            run(s[7]);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* st : s) sqlite3_finalize(st);
}

std::vector<Radio> radiosOf(const std::string& feed) {
    JSONExtractor extractor;
    if (!extractor.loadFromString(feed)) throw std::runtime_error("feed");
    std::vector<Radio> radios;
    extractor.extractRadios(radios);
    return radios;
}

// One generated catalogue for the whole run.
struct Catalogue {
    fs::path dir;
    std::string path;
    std::string emptyPath;
    std::vector<Radio> radios;
    std::vector<Radio> delta;
    std::unique_ptr<DatabaseController> controller;
    sqlite3* bare = nullptr;

    Catalogue() {
        char pattern[] = "/tmp/quorvel-bench-XXXXXX";
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array.
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        dir = pattern;
        quorvel::tools::CatalogueFeedOptions options;
        options.stations = kStations;
        options.seed = 42;
        std::string feed = quorvel::tools::catalogueFeed(options);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the builder is given its path.
        std::ofstream(dir / "feed.json") << feed;
        path = (dir / "catalogue.sqlite").string();
        DatabaseController builder(path, QUORVEL_SCHEMA_SCRIPT, (dir / "feed.json").string());
        if (!builder.built()) throw std::runtime_error("build");
        radios = radiosOf(feed);
        // The same options object is reused, so seed 42 still holds; only the first station, the
        // count and the name suffix change.
        options.firstStation = 1000;
        options.stations = kDelta;
        options.nameSuffix = " (renamed)";
        delta = radiosOf(quorvel::tools::catalogueFeed(options));
        controller = std::make_unique<DatabaseController>(path, true);
        if (!controller->open()) throw std::runtime_error("open");
        bare = openBare(path);
        // A schema-only file to copy for every full write.
        emptyPath = (dir / "empty.sqlite").string();
        SqliteFile file;
        file.open(emptyPath, false);
        file.executeScript(QUORVEL_SCHEMA_SCRIPT);
        // Closed here, before any benchmark copies the file with fs::copy_file.
        file.close();
    }
    ~Catalogue() {
        sqlite3_close(bare);
        controller.reset();
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing filesystem_error out of a
        // destructor, which would end the program.
        fs::remove_all(dir, error);
    }
};

// Built on first use. Each benchmark calls this ahead of its timing loop, so the build is not
// counted in the figures of whichever runs first.
Catalogue& catalogue() {
    static Catalogue instance;
    return instance;
}

// A fixed code, not looked up, so both country benchmarks ask for the same country. If the
// generator stopped using it, the bare query would return no rows.
std::string largestCountryCode() { return "caa"; }

void BM_allRadios(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) benchmark::DoNotOptimize(c.controller->allRadios());
    // An extra call after the loop, so counting the rows is not timed.
    state.counters["rows"] = static_cast<double>(c.controller->allRadios().size());
}
void BM_allRadios_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) benchmark::DoNotOptimize(bareRadios(c.bare, kAllRadiosSql, [](sqlite3_stmt*) {}));
}

void BM_allRadiosFromCountryCode(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) benchmark::DoNotOptimize(c.controller->allRadiosFromCountryCode(largestCountryCode()));
    state.counters["rows"] = static_cast<double>(c.controller->allRadiosFromCountryCode(largestCountryCode()).size());
}
void BM_allRadiosFromCountryCode_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    std::string code = largestCountryCode();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareRadios(c.bare, kRadiosFromCountryCodeSql, [&](sqlite3_stmt* s) {
            sqlite3_bind_text(s, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        }));
}

void BM_allStreamsOfRadio(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) benchmark::DoNotOptimize(c.controller->allStreamsOfRadio(kSomeRadio));
}
void BM_allStreamsOfRadio_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) {
        // The controller keeps this statement prepared; so does the bare run.
        static sqlite3_stmt* s = [&] {
            // Runs once per process, even though the library may call this benchmark function
            // several times with different iteration counts.
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(c.bare, kStreamsSql, -1, &st, nullptr);
            return st;
        }();
        sqlite3_bind_int64(s, 1, kSomeRadio);
        std::vector<std::pair<int64_t, std::string>> rows;
        while (sqlite3_step(s) == SQLITE_ROW) rows.emplace_back(sqlite3_column_int64(s, 0), text(s, 1));
        // Makes the statement bindable again for the next round.
        sqlite3_reset(s);
        benchmark::DoNotOptimize(rows);
    }
}

void BM_allRadiosWithName(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) benchmark::DoNotOptimize(c.controller->allRadiosWithName("jazz"));
    state.counters["rows"] = static_cast<double>(c.controller->allRadiosWithName("jazz").size());
}
void BM_allRadiosWithName_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareRadios(c.bare, kRadiosWithNameSql, [](sqlite3_stmt* s) {
            // The bare query needs the finished LIKE pattern, while the controller call is given
            // the plain word. SQLITE_STATIC skips the copy, which a string literal allows because
            // it outlives the statement.
            sqlite3_bind_text(s, 1, "%jazz%", -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, "%jazz%", -1, SQLITE_STATIC);
        }));
}

void BM_allNearRadios(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) benchmark::DoNotOptimize(c.controller->allNearRadios(48.137f, 11.576f));
}
void BM_allNearRadios_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareRadios(c.bare, kNearRadiosSql, [](sqlite3_stmt* s) {
            // The f suffix matches the controller call: 48.137f widened to double differs slightly
            // from the double 48.137.
            sqlite3_bind_double(s, 1, 48.137f);
            sqlite3_bind_double(s, 2, 11.576f);
        }));
}

// A full write of every station into a schema-only file.
void BM_updateRadios_full(benchmark::State& state) {
    auto& c = catalogue();
    std::string target = (c.dir / "full.sqlite").string();
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts from the empty schema, so it measures inserts rather than
        // replacements. From the second round on the target exists, and without overwrite_existing
        // the copy would throw.
        fs::copy_file(c.emptyPath, target, fs::copy_options::overwrite_existing);
        auto controller = std::make_unique<DatabaseController>(target, true);
        controller->open();
        state.ResumeTiming();
        if (!controller->updateRadios(c.radios)) state.SkipWithError("updateRadios failed");
        state.PauseTiming();
        // Destroyed while the clock is stopped, and before the next round copies over the file.
        controller.reset();
        state.ResumeTiming();
    }
    state.counters["radios"] = static_cast<double>(c.radios.size());
}
void BM_updateRadios_full_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    std::string target = (c.dir / "full-bare.sqlite").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(c.emptyPath, target, fs::copy_options::overwrite_existing);
        sqlite3* db = openBare(target);
        state.ResumeTiming();
        bareUpdateRadios(db, c.radios);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

// 500 renamed stations written into the full catalogue.
void BM_updateRadios_delta500(benchmark::State& state) {
    // The catalogue is not restored between rounds: the first round applies the new names, later
    // ones delete and write the same rows again.
    auto& c = catalogue();
    for (auto _ : state)
        if (!c.controller->updateRadios(c.delta)) state.SkipWithError("updateRadios failed");
}
void BM_updateRadios_delta500_sqlite(benchmark::State& state) {
    auto& c = catalogue();
    for (auto _ : state) bareUpdateRadios(c.bare, c.delta);
}

}  // namespace

BENCHMARK(BM_allRadios)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allRadios_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allRadiosFromCountryCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allRadiosFromCountryCode_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allStreamsOfRadio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_allStreamsOfRadio_sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_allRadiosWithName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allRadiosWithName_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allNearRadios)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_allNearRadios_sqlite)->Unit(benchmark::kMillisecond);
// Each round also pays for an untimed copy, open and close, so the count is fixed at 3 instead of
// being left to the library.
BENCHMARK(BM_updateRadios_full)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_updateRadios_full_sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
// Benchmarks run in registration order by default, so the reads above see the catalogue before
// these change its names.
BENCHMARK(BM_updateRadios_delta500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_updateRadios_delta500_sqlite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
