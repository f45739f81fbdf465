// The main thread's reads while a catalogue refresh of 80,000 stations is written (parsed, then
// written in one transaction by the refresh's code on its own thread): the reads the panel makes
// (a setting, a station's row, its streams, the country names its rows carry), issued every
// millisecond, each timed; the longest is the longest the panel would have waited. Beside it the
// time the refresh took, and the same write and reads in bare SQL (one sqlite3 connection writing
// the parsed stations with prepared statements in one transaction, a read-only one reading) as
// the floor. Also the panel's reload of the largest country's list, idle and during the write.
//
//   quorvel_panel_reads_bench [STATIONS]
#include "bench/data/EmptyCatalogueHome.h"
#include "data/database/SqliteFile.h"
#include "data/extractors/JSONExtractor.h"
#include "data/provider/RNVDataProvider.h"
#include "tools/catalogue/CatalogueFeedGenerator.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kKey = "setting_key.network_requests.last_received";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double writeSeconds = 0;
    std::vector<double> reads;  // ms
};

// Runs `write` on a thread of its own and `read` on this one every millisecond until it is done.
Figures measure(const std::function<void()>& write, const std::function<void()>& read) {
    Figures figures;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread writer([&] {
        write();
        figures.writeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
    });
    while (!done) {
        const auto t0 = Clock::now();
        read();
        figures.reads.push_back(ms(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    return figures;
}

void print(const char* name, Figures f) {
    std::sort(f.reads.begin(), f.reads.end());
    auto at = [&](double q) { return f.reads.empty() ? 0.0 : f.reads[std::min(f.reads.size() - 1, size_t(q * f.reads.size()))]; };
    const auto over = std::count_if(f.reads.begin(), f.reads.end(), [](double r) { return r > 16.0; });
    std::printf("%-34s %9.2f %7zu %9.3f %9.3f %9.3f %8zd\n", name, f.writeSeconds, f.reads.size(), at(0.5), at(0.99),
                f.reads.empty() ? 0.0 : f.reads.back(), over);
}

// The parsed stations written with bare SQL: one transaction, the statements of the refresh.
void bareWrite(sqlite3* db, const std::vector<RNV::Data::Radio>& radios) {
    const char* sql[] = {
        "DELETE FROM stream WHERE radio = ?",
        "INSERT OR REPLACE INTO radio(id, ord, name, search_terms, country, image_url, hidden, has_metadata) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
        "INSERT OR REPLACE INTO radios_cities(radio, city, frequency) VALUES(?, ?, ?)",
        "INSERT OR REPLACE INTO radios_genres(radio, genre) VALUES(?, ?)",
        "INSERT OR REPLACE INTO stream(id, radio, quality, url, rank) VALUES(?, ?, ?, ?, ?)",
    };
    sqlite3_stmt* s[5];
    for (int i = 0; i < 5; ++i) sqlite3_prepare_v2(db, sql[i], -1, &s[i], nullptr);
    auto run = [](sqlite3_stmt* st) {
        sqlite3_step(st);
        sqlite3_reset(st);
    };
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    for (const auto& r : radios) {
        sqlite3_bind_int64(s[0], 1, r.id);
        run(s[0]);
        sqlite3_bind_int64(s[1], 1, r.id);
        sqlite3_bind_int64(s[1], 2, r.ord);
        sqlite3_bind_text(s[1], 3, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s[1], 4, r.search_terms.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s[1], 5, r.country);
        sqlite3_bind_text(s[1], 6, r.image_url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s[1], 7, r.hidden);
        sqlite3_bind_int(s[1], 8, r.has_metadata);
        run(s[1]);
        for (const auto& f : r.frequencies) {
            sqlite3_bind_int64(s[2], 1, r.id);
            sqlite3_bind_int64(s[2], 2, f.city);
            sqlite3_bind_text(s[2], 3, f.frequency.c_str(), -1, SQLITE_TRANSIENT);
            run(s[2]);
        }
        for (int64_t g : r.genres) {
            sqlite3_bind_int64(s[3], 1, r.id);
            sqlite3_bind_int64(s[3], 2, g);
            run(s[3]);
        }
        for (const auto& st : r.streams) {
            sqlite3_bind_int64(s[4], 1, st.id);
            sqlite3_bind_int64(s[4], 2, r.id);
            sqlite3_bind_int64(s[4], 3, st.quality);
            sqlite3_bind_text(s[4], 4, st.url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s[4], 5, st.rank);
            run(s[4]);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (auto* st : s) sqlite3_finalize(st);
}

}  // namespace

int main(int argc, char** argv) {
    const int stations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 80000;
    const std::filesystem::path home = MakeEmptyCatalogueHome("quorvel-panel-reads");
    auto provider = RNVDataProvider::sharedInstance();
    DatabaseController* db = provider->dbController();
    db->setSetting("setting_key.server_timestamp.sync", "1");
    db->setSetting(kKey, "1700000000");

    std::string feeds[2];
    for (int i = 0; i < 2; ++i) {
        quorvel::tools::CatalogueFeedOptions options;
        options.stations = stations;
        options.timestamp = 1000 + i;
        options.nameSuffix = i ? " (again)" : "";
        feeds[i] = quorvel::tools::catalogueFeed(options);
    }
    auto refresh = [&](const std::string& text) {
        JSONExtractor feed;
        feed.loadFromString(text);
        provider->updateDBWithRadiosFrom(feed);
    };
    refresh(feeds[0]);  // the catalogue the panel shows while the next refresh is written
    {
        JSONExtractor feed;
        feed.loadFromString(feeds[0]);
        std::vector<RNV::Data::Country> countries;
        feed.extractCountries(countries);
        db->updateCountries(countries);
    }

    int64_t id = 0;
    auto panelReads = [&] {
        id = id % stations + 1;
        (void)db->settingWithKey(kKey);
        (void)RNVDataProvider::radioWithID(id);
        (void)RNVDataProvider::allStreamsOfRadio(id);
        (void)RNVDataProvider::countryNamesByID();
    };
    // Country 1 holds the largest share of the generated stations.
    auto listReload = [&] { (void)provider->allRadiosFromCountry(1); };

    std::printf("%d stations, read-only connection for the main thread: %s\n\n", stations,
                db->hasReadConnection() ? "yes (WAL)" : "no");
    std::printf("%-34s %9s %7s %9s %9s %9s %8s\n", "", "write s", "reads", "median ms", "p99 ms", "max ms", ">16 ms");
    Figures idle;
    for (int i = 0; i < 500; ++i) {
        const auto t0 = Clock::now();
        panelReads();
        idle.reads.push_back(ms(Clock::now() - t0));
    }
    print("panel reads, idle", idle);
    print("panel reads during the refresh", measure([&] { refresh(feeds[1]); }, panelReads));
    Figures listIdle;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        listReload();
        listIdle.reads.push_back(ms(Clock::now() - t0));
    }
    const auto list = provider->allRadiosFromCountry(1);
    std::printf("\nlargest country's list (%zu stations)\n", list ? list->size() : size_t{0});
    print("  reload, idle", listIdle);
    print("  reload during the refresh", measure([&] { refresh(feeds[0]); }, listReload));

    // Bare SQL: the same parsed stations, one writer connection, one read-only reader, WAL.
    const std::string bare = (home / "bare.sqlite").string();
    {
        SqliteFile file;
        file.open(bare, false);
        file.executeScript(QUORVEL_SCHEMA_SCRIPT);
        file.exec("PRAGMA journal_mode=WAL");
        file.exec("INSERT INTO settings(key, value) VALUES('" + std::string(kKey) + "', '1')");
        file.close();
    }
    std::vector<RNV::Data::Radio> radios;
    {
        JSONExtractor feed;
        feed.loadFromString(feeds[1]);
        feed.extractRadios(radios);
    }
    sqlite3 *writer = nullptr, *reader = nullptr;
    sqlite3_open_v2(bare.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_open_v2(bare.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
    bareWrite(writer, radios);
    sqlite3_stmt *setting = nullptr, *row = nullptr, *streams = nullptr;
    sqlite3_prepare_v2(reader, "SELECT value FROM settings WHERE key = ?", -1, &setting, nullptr);
    sqlite3_prepare_v2(reader, "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata FROM radio WHERE id = ?", -1, &row, nullptr);
    sqlite3_prepare_v2(reader, "SELECT id, url, quality, rank from stream where radio = ?", -1, &streams, nullptr);
    auto bareReads = [&] {
        id = id % stations + 1;
        sqlite3_bind_text(setting, 1, kKey, -1, SQLITE_STATIC);
        while (sqlite3_step(setting) == SQLITE_ROW) {}
        sqlite3_reset(setting);
        for (auto* st : {row, streams}) {
            sqlite3_bind_int64(st, 1, id);
            while (sqlite3_step(st) == SQLITE_ROW) {}
            sqlite3_reset(st);
        }
    };
    std::printf("\nbare SQL (parsing not included)\n");
    print("  reads during the write", measure([&] { bareWrite(writer, radios); }, bareReads));
    for (auto* st : {setting, row, streams}) sqlite3_finalize(st);
    sqlite3_close(reader);
    sqlite3_close(writer);
    std::filesystem::remove_all(home);
    return 0;
}
