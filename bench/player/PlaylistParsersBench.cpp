// Each playlist parser on a 64 KB playlist (the body cap of every type but RSS).
#include "player/playlists/RNVPlaylistParsers.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace P = RNV::Player::Playlists::Parsers;

namespace {

// 65536 bytes, the exact length of each body that playlist() returns.
constexpr std::size_t kSize = 0x10000;

// Repeats numbered entries until the body is 64 KB, between a head and a tail.
std::string playlist(const std::string& head, const std::function<std::string(int)>& entry, const std::string& tail) {
    std::string body = head;
    // The tail counts towards the size from the start, so it has to be shorter than kSize. The
    // entry function must not return empty text, or the body stops growing and the loop does not
    // end.
    for (int i = 1; body.size() + tail.size() < kSize; ++i) body += entry(i);
    body.resize(kSize - tail.size());
    return body + tail;
}

// Parser is built afresh from the body in each pass, so its construction is timed along with
// parse().
template <typename Parser>
void parse(benchmark::State& state, const std::string& body) {
    // Set up before the timed loop, so that its cost stays out of the figures.
    RNV::Player::Playlists::InitializeParsers();
    std::size_t links = 0;
    for (auto _ : state) {
        auto result = Parser(body).parse();
        links = result.size();
        // Keeps the compiler from dropping the parse as unused work.
        benchmark::DoNotOptimize(result);
    }
    // The count from the last pass, enough because every pass reads the same body. A change in it
    // between runs shows that the parser's output changed, not just its speed.
    state.counters["links"] = static_cast<double>(links);
    // Total bytes over all passes, from which the library reports throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The bodies are built during static initialisation, before any benchmark is timed.
const std::string kM3U = playlist(
    "#EXTM3U\n", [](int i) { return "#EXTINF:-1,Station " + std::to_string(i) + "\nhttp://h/s/" + std::to_string(i) + "\n"; },
    "");
const std::string kRAM = playlist("", [](int i) { return "rtsp://h/s/" + std::to_string(i) + ".rm\n"; }, "");
const std::string kPLS = playlist("[playlist]\n", [](int i) {
    const auto n = std::to_string(i);
    return "File" + n + "=http://h/s/" + n + "\nTitle" + n + "=Station " + n + "\nLength" + n + "=-1\n";
}, "");
const std::string kASX = playlist("<asx version=\"3.0\">\n", [](int i) {
    return "<entry><title>Station " + std::to_string(i) + "</title><ref href=\"http://h/s/" + std::to_string(i) +
           "\"/></entry>\n";
}, "</asx>\n");
const std::string kXSPF = playlist("<?xml version=\"1.0\"?>\n<playlist version=\"1\"><trackList>\n", [](int i) {
    return "<track><location>http://h/s/" + std::to_string(i) + "</location></track>\n";
}, "</trackList></playlist>\n");
const std::string kRSS = playlist("<rss><channel><title>Feed</title>\n", [](int i) {
    return "<item><title>Episode " + std::to_string(i) + "</title><enclosure url=\"http://h/e/" + std::to_string(i) +
           ".mp3\" type=\"audio/mpeg\"/></item>\n";
}, "</channel></rss>\n");
const std::string kSMIL = playlist("<smil><body><seq>\n", [](int i) {
    return "<audio href=\"rtsp://h/s/" + std::to_string(i) + "\"/>\n";
}, "</seq></body></smil>\n");
// One line of markup-like junk without a link: every fallback pattern runs over all of it.
const std::string kJunk = playlist("", [](int i) { return std::string(1, "<r\"e =f#"[i % 8]); }, "");

// The worst body found for the fallback patterns: at the RSS cap (512 KB), markup that never
// completes a match, so every search backtracks until the matcher's complexity limit stops it.
std::string hostileRss() {
    // 87381 copies of the 6-byte tag make 524286 bytes; one more would pass the 524288 limit.
    std::string body;
    while (body.size() + 6 <= 0x80000) body += "<audio";
    return body;
}
const std::string kHostileRSS = hostileRss();

}  // namespace

void BM_M3U(benchmark::State& s) { parse<P::M3UParser>(s, kM3U); }
void BM_RAM(benchmark::State& s) { parse<P::RAMParser>(s, kRAM); }
void BM_PLS(benchmark::State& s) { parse<P::PLSParser>(s, kPLS); }
void BM_ASX(benchmark::State& s) { parse<P::ASXParser>(s, kASX); }
void BM_XSPF(benchmark::State& s) { parse<P::XSPFParser>(s, kXSPF); }
void BM_RSS(benchmark::State& s) { parse<P::RSSParser>(s, kRSS); }
void BM_SMIL(benchmark::State& s) { parse<P::SMILParser>(s, kSMIL); }
// Same junk body as the M3U case below, so the two parsers can be compared on it.
void BM_ASXJunkLine(benchmark::State& s) { parse<P::ASXParser>(s, kJunk); }
void BM_M3UJunkLine(benchmark::State& s) { parse<P::M3UParser>(s, kJunk); }
void BM_RSSHostile512K(benchmark::State& s) { parse<P::RSSParser>(s, kHostileRSS); }
BENCHMARK(BM_M3U)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RAM)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PLS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ASX)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XSPF)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RSS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SMIL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ASXJunkLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_M3UJunkLine)->Unit(benchmark::kMicrosecond);
// A fixed count of three passes replaces the library's own choice, which bounds the run time of
// this slow case.
BENCHMARK(BM_RSSHostile512K)->Unit(benchmark::kMillisecond)->Iterations(3);
