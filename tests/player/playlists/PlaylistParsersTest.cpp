#include "platform/foundation/Log.h"
#include "player/playlists/RNVPlaylistParsers.h"
#include "tests/player/playlists/PlaylistTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace playlisttest;
namespace P = RNV::Player::Playlists::Parsers;

namespace {

enum class Kind { M3U, RAM, PLS, ASX, XSPF, RSS, SMIL };

// The XML parsers set their library up themselves: no set-up call here.
RNVPlaylistLinks parseWith(Kind kind, const std::string& body) {
    switch (kind) {
    case Kind::M3U: return P::M3UParser(body).parse();
    case Kind::RAM: return P::RAMParser(body).parse();
    case Kind::PLS: return P::PLSParser(body).parse();
    case Kind::ASX: return P::ASXParser(body).parse();
    case Kind::XSPF: return P::XSPFParser(body).parse();
    case Kind::RSS: return P::RSSParser(body).parse();
    case Kind::SMIL: return P::SMILParser(body).parse();
    }
    return {};
}

struct ParserCase {
    const char* name;
    Kind kind;
    std::string body;
    RNVPlaylistLinks expected;
};

void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

class ParserTable : public testing::TestWithParam<ParserCase> {};

TEST_P(ParserTable, Links) {
    const auto& c = GetParam();
    platform::Log::Capture capture;
    auto links = parseWith(c.kind, c.body);
    EXPECT_EQ(links, c.expected);
}

const std::string kLongPath(40000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTable,
    testing::Values(
        ParserCase{"M3UExtinfCrlf", Kind::M3U, "#EXTM3U\r\n#EXTINF:-1,Radio One\r\nhttp://h/s\r\n", httpLinks("http://h/s", 1)},
        ParserCase{"M3UCommentAfterUrl", Kind::M3U, "  http://h/a   # live\n\n\trtsp://h/b\n",
                   httpLinks("http://h/a", 1) + RNVPlaylistLinks{{"rtsp://h/b", 2, ""}}},
        ParserCase{"M3UByteOrderMark", Kind::M3U, "\xEF\xBB\xBFhttp://h/a\n", httpLinks("http://h/a", 1)},
        // A line this long overflowed the stack of the standard library's matcher.
        ParserCase{"M3ULongLine", Kind::M3U, "http://h/" + kLongPath + "\n", httpLinks("http://h/" + kLongPath, 1)},
        ParserCase{"RAM", Kind::RAM, "rtsp://h/a.rm\nhttp://h/b\n",
                   RNVPlaylistLinks{{"rtsp://h/a.rm", 1, ""}} + httpLinks("http://h/b", 2)},
        ParserCase{"PLS", Kind::PLS,
                   "[playlist]\nNumberOfEntries=2\nFile1=http://h/1\nTitle1=One\nLength1=-1\nFile2=http://h/2\nVersion=2\n",
                   httpLinks("http://h/1", 1) + httpLinks("http://h/2", 2)},
        ParserCase{"PLSCrlf", Kind::PLS, "[playlist]\r\nFile1=mms://h/1\r\n",
                   {{"mmsh://h/1", 1, ""}, {"mmst://h/1", 1, ""}, {"http://h/1", 1, ""}}},
        ParserCase{"ASXUpperCase", Kind::ASX,
                   "<ASX VERSION=\"3.0\">\n<ENTRY><REF HREF=\"http://H/Live.MP3\"/></ENTRY>\n"
                   "<Entry><Ref Href=\"rtsp://Host/B\"/></Entry>\n</ASX>\n",
                   httpLinks("http://H/Live.MP3", 1) + RNVPlaylistLinks{{"rtsp://Host/B", 2, ""}}},
        ParserCase{"ASXIniForm", Kind::ASX, "[Reference]\r\nRef1=http://h/a\r\nRef2=rtsp://h/b\r\n",
                   httpLinks("http://h/a", 1) + RNVPlaylistLinks{{"rtsp://h/b", 2, ""}}},
        // Bytes above 0x7F are left alone when the body is lowered, so the URL is found again.
        ParserCase{"ASXNonAsciiBytes", Kind::ASX,
                   "<ASX><ENTRY><REF HREF=\"rtsp://H/Caf\xC3\x89-\xC0\xFF\"/></ENTRY></ASX>",
                   {{"rtsp://H/Caf\xC3\x89-\xC0\xFF", 1, ""}}},
        // Broken markup falls back to the pattern.
        ParserCase{"ASXBrokenMarkup", Kind::ASX, "<asx><entry><ref href=\"rtsp://h/x\"></asx",
                   {{"rtsp://h/x", 1, ""}}},
        ParserCase{"XSPF", Kind::XSPF,
                   "<?xml version=\"1.0\"?><playlist version=\"1\"><trackList><track><location>http://h/1</location>"
                   "</track><track><location>rtsp://h/2</location></track></trackList></playlist>",
                   httpLinks("http://h/1", 1) + RNVPlaylistLinks{{"rtsp://h/2", 2, ""}}},
        // With a namespace the expression finds nothing; the pattern reads one location a line.
        ParserCase{"XSPFNamespace", Kind::XSPF,
                   "<?xml version=\"1.0\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n"
                   "<track><location>rtsp://h/1</location></track>\n<track><location>rtsp://h/2</location></track>\n"
                   "</trackList>\n</playlist>\n",
                   {{"rtsp://h/1", 1, ""}, {"rtsp://h/2", 2, ""}}},
        ParserCase{"RSS", Kind::RSS,
                   "<rss><channel><title>Feed</title>"
                   "<item><title>One</title><enclosure url=\"rtsp://h/1\" type=\"audio/mpeg\"/></item>"
                   "<item><title>Two</title><enclosure url=\"rtsp://h/2\" type=\"audio/mpeg\"/></item>"
                   "</channel></rss>",
                   {{"rtsp://h/1", 1, ""}, {"rtsp://h/2", 2, ""}}},
        ParserCase{"SMIL", Kind::SMIL, "<smil><body><seq><audio href=\"http://h/A\"/></seq></body></smil>",
                   httpLinks("http://h/A", 1)},
        // Escaped characters in a link: the link the author meant, in the letter case written.
        ParserCase{"ASXEscapedCharacters", Kind::ASX,
                   "<ASX version=\"3.0\"><Entry><Ref href=\"http://H/Live?A=1&amp;B=2\"/></Entry>\n"
                   "<Entry><Ref href=\"rtsp://h/X?q=&#38;&#x26;&quot;\"/></Entry></ASX>",
                   httpLinks("http://H/Live?A=1&B=2", 1) + RNVPlaylistLinks{{"rtsp://h/X?q=&&\"", 2, ""}}},
        ParserCase{"RSSEscapedAmpersand", Kind::RSS,
                   "<?xml version=\"1.0\"?><rss><channel>"
                   "<item><title>One</title><enclosure url=\"rtsp://h/1?Id=7&amp;Fmt=mp3\"/></item>"
                   "<item><title>Two</title><enclosure url=\"rtsp://h/2?Id=8&amp;Fmt=mp3\"/></item>"
                   "</channel></rss>",
                   {{"rtsp://h/1?Id=7&Fmt=mp3", 1, ""}, {"rtsp://h/2?Id=8&Fmt=mp3", 2, ""}}},
        ParserCase{"PlainTextRtsp", Kind::ASX, "Listen at rtsp://h/live now\n", {{"rtsp://h/live now", 1, ""}}},
        // The last fallback keeps the links of every scheme, scheme by scheme.
        ParserCase{"PlainTextSchemes", Kind::SMIL, "rtmp://h/r\nmms://h/m\nhttp://h/a\n",
                   httpLinks("http://h/a", 1) +
                       RNVPlaylistLinks{{"mmsh://h/m", 2, ""}, {"mmst://h/m", 2, ""}, {"http://h/m", 2, ""}} +
                       RNVPlaylistLinks{{"rtmp://h/r", 3, ""}}},
        ParserCase{"EmptyBody", Kind::ASX, "", {}},
        ParserCase{"JunkXml", Kind::XSPF, "<a><b>no links</b></a>", {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PlaylistParsers, RSSTitlesKeepTheirLetterCase) {
    P::RSSParser parser(
        "<rss><channel><item><title>Morning SHOW</title><enclosure url=\"rtsp://h/1\"/></item>"
        "<item><title>Evening Show</title><enclosure url=\"rtsp://h/2\"/></item></channel></rss>");
    EXPECT_EQ(parser.getTitles(), (std::vector<std::string>{"Morning SHOW", "Evening Show"}));
}

// Nothing sets the XML library up before the first parse (each test runs in a process of its
// own): first parses on several threads at once set it up once and each reads its document.
TEST(PlaylistParsers, FirstXmlParsesOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 8;
    std::vector<std::vector<std::string>> titles(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &titles] {
            const std::string n = std::to_string(i);
            titles[i] = P::RSSParser("<rss><channel><item><title>Show " + n + "</title><enclosure url=\"rtsp://h/" + n +
                                     "\"/></item></channel></rss>")
                            .getTitles();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(titles[i], (std::vector<std::string>{"Show " + std::to_string(i)}));
}

// Titles with escaped characters are kept, read as the author meant them.
TEST(PlaylistParsers, RSSTitlesWithEscapedCharacters) {
    P::RSSParser parser(
        "<rss><channel><item><title>Rock &amp; Roll</title><enclosure url=\"rtsp://h/1\"/></item>"
        "<item><title>Talk &lt;Live&gt; &#8211; Caf&#xE9;</title><enclosure url=\"rtsp://h/2\"/></item>"
        "</channel></rss>");
    EXPECT_EQ(parser.getTitles(), (std::vector<std::string>{"Rock & Roll", "Talk <Live> \xE2\x80\x93 Caf\xC3\xA9"}));
}

// Junk of the size of the body cap, in one line, for every parser: no crash, no link.
TEST(PlaylistParsers, LargeSingleLineJunk) {
    std::string junk;
    for (std::size_t i = 0; junk.size() < 0x10000; ++i) junk += "<r\"e =f#" [i % 8];
    for (Kind kind : {Kind::M3U, Kind::RAM, Kind::PLS, Kind::ASX, Kind::XSPF, Kind::RSS, Kind::SMIL}) {
        platform::Log::Capture capture;
        auto links = parseWith(kind, junk);
        EXPECT_TRUE(links.empty()) << static_cast<int>(kind);
    }
}

// Entities are never expanded: an entity-bomb document parses without blowing up.
TEST(PlaylistParsers, EntitiesNotExpanded) {
    std::string body =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE asx [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    std::string prev = "a";
    for (char e = 'b'; e <= 'k'; ++e) {
        body += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; ++i) body += "&" + prev + ";";
        body += "\">\n";
        prev = std::string(1, e);
    }
    body += "]>\n<asx><entry><ref href=\"rtsp://h/&k;\"/></entry></asx>\n";
    body += "<!DOCTYPE x SYSTEM \"http://127.0.0.1:1/x.dtd\">";
    platform::Log::Capture capture;
    auto links = parseWith(Kind::ASX, body);
    // The entity reference stays as written: the fallback pattern reads it from the body.
    EXPECT_EQ(links, (RNVPlaylistLinks{{"rtsp://h/&k;", 1, ""}}));
}

}  // namespace
