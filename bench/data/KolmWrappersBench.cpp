// Cost of wrapping catalogue rows: 50,000 stations as a catalogue query returns them, turned into
// KolmRadio objects; and the usage upload's session grouping.
#include "data/wrappers/KolmAppUsageEvent.h"
#include "data/wrappers/KolmRadio.h"

#include <benchmark/benchmark.h>

namespace {

// Times two conversions on synthetic rows: stations() builds radio rows that BM_WrapRadios turns
// into shared KolmRadio objects, and BM_UsageSessionsJson serialises usage events to JSON. Both
// prepare their input before the timing loop.
std::vector<RNV::Data::Radio> stations(int count) {
    std::vector<RNV::Data::Radio> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        RNV::Data::Radio radio(i, i, "Station " + std::to_string(i), "terms", "http://img.example/" + std::to_string(i),
                               i % 200, true, i % 50 == 0, true, "City - 99.1");
        // Stream ids are ten apart per station, so they never collide: station 7 gets 70 and 71.
        radio.streams = {RNV::Data::Stream(i * 10, "http://stream.example/" + std::to_string(i), 1, 128),
                         RNV::Data::Stream(i * 10 + 1, "http://stream.example/" + std::to_string(i) + "/hi", 2, 320)};
        radio.frequencies = {RNV::Data::Frequency("99.1", i % 1000)};
        radio.genres = {i % 30, i % 7};
        out.push_back(std::move(radio));
    }
    return out;
}

void BM_WrapRadios(benchmark::State& state) {
    auto rows = stations(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::shared_ptr<KolmRadio>> radios;
        // Room for every row, so growth of the vector is not timed. Freeing the wrappers at the
        // end of each round is.
        radios.reserve(rows.size());
        for (const auto& row : rows)
            if (!row.hidden) radios.push_back(KolmRadio::createFromRadio(row));
        benchmark::DoNotOptimize(radios.data());
    }
    // Counts all input rows, including hidden ones that are skipped.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WrapRadios)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_UsageSessionsJson(benchmark::State& state) {
    std::vector<std::shared_ptr<KolmAppUsageEvent>> rows;
    // Integer division pairs the events: 0 and 1 share session-0, so 10,000 events make 5,000
    // sessions.
    for (int64_t i = 0; i < state.range(0); ++i)
        rows.push_back(KolmAppUsageEvent::createFromAppUsageEvent(
            RNV::Data::AppUsageEvt(i, "session-" + std::to_string(i / 2), "2026-12-16T10:00:00+0000", i % 2)));
    for (auto _ : state) benchmark::DoNotOptimize(KolmAppUsageEvent::jsonDataFromAppUsageEvents(rows).size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UsageSessionsJson)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
