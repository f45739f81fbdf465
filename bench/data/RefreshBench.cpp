// Main-thread latency of a settings read while the catalogue refresh writes a 20,000-station
// answer through the same controller (one connection, the controller's mutex), against the same
// reads with no refresh running and through a second, read-only connection (rollback journal and
// write-ahead log). A read is issued every 200 us; a read that waits for the writer's transaction
// is one sample however long it waits, so max_us shows the freeze and p99 how rare it is. A delta
// (500 stations renamed) is measured beside the full rewrite.
#include "bench/data/EmptyCatalogueHome.h"
#include "data/extractors/JSONExtractor.h"
#include "data/provider/RNVDataProvider.h"
#include "tools/catalogue/CatalogueFeedGenerator.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kKey = "setting_key.network_requests.last_received";

struct World {
    std::filesystem::path home;
    std::shared_ptr<RNVDataProvider> provider;
    std::string feeds[2];
    std::string deltas[2];

    World() {
        home = MakeEmptyCatalogueHome("quorvel-refresh-bench");
        provider = RNVDataProvider::sharedInstance();
        provider->dbController()->setSetting("setting_key.server_timestamp.sync", "1");
        provider->dbController()->setSetting(kKey, "1700000000");
        for (int i = 0; i < 2; ++i) {
            quorvel::tools::CatalogueFeedOptions options;
            options.stations = 20000;
            options.timestamp = 1000 + i;
            feeds[i] = quorvel::tools::catalogueFeed(options);
            options.firstStation = 1000;
            options.stations = 500;
            options.nameSuffix = i ? " (renamed)" : " (renamed again)";
            options.timestamp = 2000 + i;
            deltas[i] = quorvel::tools::catalogueFeed(options);
        }
    }
    ~World() { std::filesystem::remove_all(home); }
};

World& world() {
    static World w;
    return w;
}

// Reads the setting every 200 us until stop() holds; the latency of each read in microseconds.
template <class Read, class Stop>
void sample(Read read, Stop stop, std::vector<double>& latencies) {
    while (!stop()) {
        auto t0 = Clock::now();
        read();
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void report(benchmark::State& state, std::vector<double> latencies, double refreshSeconds) {
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))]; };
    state.counters["reads"] = double(latencies.size());
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["refresh_s"] = refreshSeconds;
}

// The refresh's work after the answer arrived: parse, then write radios, timestamp, operations.
void refreshOnce(const std::string& text) {
    JSONExtractor feed;
    feed.loadFromString(text);
    world().provider->updateDBWithRadiosFrom(feed);
}

template <class Read>
void measureDuringRefresh(benchmark::State& state, Read read, bool delta = false) {
    std::vector<double> latencies;
    double refreshSeconds = 0;
    int iteration = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        auto start = Clock::now();
        std::thread refresh([&, i = iteration++] {
            refreshOnce(delta ? world().deltas[i % 2] : world().feeds[i % 2]);
            done = true;
        });
        sample(read, [&] { return done.load(); }, latencies);
        refresh.join();
        refreshSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, std::move(latencies), refreshSeconds / std::max(1, iteration));
}

void BM_SettingReadIdle(benchmark::State& state) {
    DatabaseController* db = world().provider->dbController();
    std::vector<double> latencies;
    for (auto _ : state) {
        int n = 0;
        sample([&] { benchmark::DoNotOptimize(db->settingWithKey(kKey)); }, [&] { return ++n > 2000; }, latencies);
    }
    report(state, std::move(latencies), 0);
}

void BM_SettingReadDuringRefresh_OneConnection(benchmark::State& state) {
    DatabaseController* db = world().provider->dbController();
    measureDuringRefresh(state, [&] { benchmark::DoNotOptimize(db->settingWithKey(kKey)); });
}

// After the full refresh above: the database holds 20,000 stations.
void BM_SettingReadDuringDelta_OneConnection(benchmark::State& state) {
    DatabaseController* db = world().provider->dbController();
    measureDuringRefresh(state, [&] { benchmark::DoNotOptimize(db->settingWithKey(kKey)); }, true);
}

void BM_SettingReadDuringRefresh_SecondReadConnection(benchmark::State& state) {
    DatabaseController reader(RNVDataProvider::databaseFilePath(), SQLITE_OPEN_READONLY, false);
    if (!reader.open()) {
        state.SkipWithError("read connection did not open");
        return;
    }
    measureDuringRefresh(state, [&] { benchmark::DoNotOptimize(reader.settingWithKey(kKey)); });
}

// The same with the database in write-ahead-log mode, where readers do not wait for a writer.
void BM_SettingReadDuringRefresh_SecondReadConnectionWal(benchmark::State& state) {
    {
        DatabaseController* db = world().provider->dbController();
        auto lock = db->lock();
        db->getSqliteFile()->exec("PRAGMA journal_mode=WAL");
    }
    BM_SettingReadDuringRefresh_SecondReadConnection(state);
}

}  // namespace

BENCHMARK(BM_SettingReadIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingReadDuringRefresh_OneConnection)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SettingReadDuringDelta_OneConnection)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SettingReadDuringRefresh_SecondReadConnection)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Last: it leaves the file in WAL mode.
BENCHMARK(BM_SettingReadDuringRefresh_SecondReadConnectionWal)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
