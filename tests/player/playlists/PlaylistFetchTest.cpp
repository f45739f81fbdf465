/*
 * Runs playlist type detection and link fetching over real HTTP transfers, mostly against a local
 * server. A test registers its routes on the fixture's server first, then hands the URLs that
 * server builds to GetPlaylistType or GetLinksFromPlaylist. Successful results are compared as
 * link lists. Failures are compared by the domain, code and message of the thrown RNV::Exception.
 * The expected lists rely on one rule throughout: an http entry becomes three links, an rtsp entry
 * stays one.
 */
#include "player/core/RNVException.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/player/playlists/PlaylistRoutes.h"
#include "tests/player/playlists/PlaylistTestUtil.h"
#include "tests/support/FixtureHttpServer.h"

#include <gtest/gtest.h>

using namespace playlisttest;
namespace PL = RNV::Player::Playlists;
using testsupport::FixtureHttpServer;

namespace {

class PlaylistFetch : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so no route carries over to the next one.
    // InitializeParsers runs again each time and must bear repeated calls when several tests share
    // a process.
    void SetUp() override {
        PL::InitializeParsers();
        server.start();
    }
    FixtureHttpServer server;
};

TEST_F(PlaylistFetch, TypeFromContentTypeOrName) {
    struct Case {
        std::string path, contentType;
        PL::PlaylistType type;
    };
    // A charset parameter does not hide the M3U and RSS types, but text/uri-list counts as RA only
    // when it stands alone. The name decides where the content type does not: audio/mpeg gives M3U
    // for /list.m3u8 and Unsupported for /stream.
    const Case cases[] = {
        {"/a", "audio/x-mpegurl; charset=utf-8", PL::PlaylistType_M3U},
        {"/b", "video/vnd.mpegurl", PL::PlaylistType_M3U},
        {"/c", "audio/x-scpls", PL::PlaylistType_PLS},
        {"/d", "video/x-ms-asf", PL::PlaylistType_ASX},
        {"/e", "application/smil", PL::PlaylistType_SMIL},
        {"/f", "application/xspf+xml", PL::PlaylistType_XSPF},
        {"/g", "application/rss+xml; charset=UTF-8", PL::PlaylistType_RSS},
        {"/h", "audio/x-pn-realaudio", PL::PlaylistType_RAM},
        {"/i", "text/uri-list", PL::PlaylistType_RA},
        {"/j", "text/uri-list; charset=utf-8", PL::PlaylistType_Unsupported},
        {"/k", "application/atom+xml", PL::PlaylistType_ATOM},
        {"/radio.pls", "", PL::PlaylistType_PLS},
        {"/list.m3u8", "audio/mpeg", PL::PlaylistType_M3U},
        {"/stream", "audio/mpeg", PL::PlaylistType_Unsupported},
    };
    for (const auto& c : cases) {
        // The handler keeps its own copy of the content type, because the server is a fixture
        // member and outlives this local table.
        server.get(c.path, [ct = c.contentType](const httplib::Request&, httplib::Response& res) {
            // Without a body the server sends no Content-Type of its own.
            if (!ct.empty()) res.set_content("x", ct.c_str());
        });
    }
    for (const auto& c : cases) {
        std::optional<std::string> contentType;
        // With the query the URL ends in "?x=1", not in ".pls". This route sends no content type,
        // so the extension has to be found in the path part.
        const std::string url = server.url(c.path) + (c.path == "/radio.pls" ? "?x=1" : "");
        EXPECT_EQ(PL::GetPlaylistType(url.c_str(), &contentType), c.type) << c.path;
        // The header comes back whole, parameters included. A missing header must give an empty
        // string: an unset optional would compare unequal to "".
        EXPECT_EQ(contentType, c.contentType) << c.path;
    }
}

// Failures of GetPlaylistType and GetLinksFromPlaylist: code and message.
TEST_F(PlaylistFetch, Failures) {
    // The 404 carries a valid playlist type, so only the status can cause the failure.
    server.serve("/missing", "gone", "audio/x-scpls", 404);
    server.serve("/empty.pls", "", "audio/x-scpls");
    server.serve("/junk.pls", "[playlist]\nnothing here\n", "audio/x-scpls");
    server.serve("/uris", "http://h/a\n", "text/uri-list");
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
        std::string message;  // a prefix of the message
    };
    const std::string missing = server.url("/missing");
    // The string made by server.url() lives until the end of the full expression, so its c_str()
    // stays valid for the whole call. The Unsupported cases pass the content type as third
    // argument, and a null one appears as "<null>" in the message.
    const Case cases[] = {
        {"TypeOf404", [&] { PL::GetPlaylistType(missing.c_str(), nullptr); }, 14, "Invalid network response code: 404"},
        {"LinksOf404", [&] { PL::GetLinksFromPlaylist(PL::PlaylistType_PLS, missing.c_str(), nullptr); }, 14,
         "Invalid network response code: 404"},
        {"Empty200", [&] { PL::GetLinksFromPlaylist(PL::PlaylistType_PLS, server.url("/empty.pls").c_str(), nullptr); },
         16, "Unable to parse playlist with type: PlaylistType_PLS\n"},
        {"NoLinks", [&] { PL::GetLinksFromPlaylist(PL::PlaylistType_PLS, server.url("/junk.pls").c_str(), nullptr); },
         16, "Unable to parse playlist with type: PlaylistType_PLS\n"},
        {"NoParser", [&] { PL::GetLinksFromPlaylist(PL::PlaylistType_RA, server.url("/uris").c_str(), nullptr); }, 15,
         "Missing parser for playlist type: PlaylistType_RA\n >>> Response Headers: \nHTTP/1.1 200 OK"},
        {"Unsupported", [&] { PL::GetLinksFromPlaylist(PL::PlaylistType_Unsupported, "http://h/", "audio/mpeg"); }, 17,
         "Unsupported playlist with content type: audio/mpeg"},
        {"UnsupportedNull", [&] { PL::GetLinksFromPlaylist(PL::PlaylistType_Unsupported, "http://h/", nullptr); }, 17,
         "Unsupported playlist with content type: <null>"},
        {"Refused",
         [&] {
             // A refused connection gives the same code, 14, as a bad response status.
             std::string url = "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/";
             PL::GetPlaylistType(url.c_str(), nullptr);
         },
         14, ""},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // ADD_FAILURE does not leave the function, so the remaining cases still run. An
            // exception of another type is not caught here and ends the test.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RNV::Exception& e) {
            EXPECT_EQ(e.getDomain(), 3) << c.name;
            EXPECT_EQ(e.getCode(), c.code) << c.name;
            // Cuts the message to the length of the expected prefix. The empty prefix of the
            // Refused case matches any message, so only domain and code count there.
            EXPECT_EQ(e.getMessage().substr(0, c.message.size()), c.message) << c.name << ": " << e.getMessage();
        }
    }
}

// The table above checks only the start of this message. Here the headers are searched for in it,
// and the body must be its very end, final newline included.
TEST_F(PlaylistFetch, NoParserMessageHoldsHeadersAndBody) {
    server.serve("/uris", "http://h/a\n", "text/uri-list");
    try {
        PL::GetLinksFromPlaylist(PL::PlaylistType_RA, server.url("/uris").c_str(), nullptr);
        FAIL();
    } catch (const RNV::Exception& e) {
        EXPECT_NE(e.getMessage().find("Content-Type: text/uri-list"), std::string::npos);
        EXPECT_TRUE(e.getMessage().ends_with("\n >>> Response Body: \nhttp://h/a\n")) << e.getMessage();
    }
}

// Titles go to links by position, so they are used only when both counts agree. Three titles for
// three links give the first item "One". Two titles for three links leave it untitled, although
// its own title is present.
TEST_F(PlaylistFetch, RSSKeepsFirstItemAndTitlesWhenCountsAgree) {
    const std::string three =
        "<rss><channel><item><title>One</title><enclosure url=\"http://h/1\"/></item>"
        "<item><title>Two</title><enclosure url=\"http://h/2\"/></item>"
        "<item><title>Three</title><enclosure url=\"http://h/3\"/></item></channel></rss>";
    const std::string twoTitles =
        "<rss><channel><item><title>One</title><enclosure url=\"http://h/1\"/></item>"
        "<item><title>Two</title><enclosure url=\"http://h/2\"/></item>"
        "<item><enclosure url=\"http://h/3\"/></item></channel></rss>";
    server.serve("/three", three, "application/rss+xml");
    server.serve("/two", twoTitles, "application/rss+xml");
    EXPECT_EQ(PL::GetLinksFromPlaylist(PL::PlaylistType_RSS, server.url("/three").c_str(), nullptr),
              httpLinks("http://h/1", 1, "One"));
    EXPECT_EQ(PL::GetLinksFromPlaylist(PL::PlaylistType_RSS, server.url("/two").c_str(), nullptr),
              httpLinks("http://h/1", 1));
}

// A feed whose links hold escaped ampersands keeps its first item and the titles.
TEST_F(PlaylistFetch, RSSWithEscapedLinksKeepsItsTitles) {
    // The channel has a title too. Counted with the item titles it would make three titles for two
    // links, and the counts would no longer agree.
    server.serve("/escaped",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>Feed</title>"
                 "<item><title>News &amp; Views</title><enclosure url=\"http://h/ep1.mp3?Src=rss&amp;n=1\"/></item>"
                 "<item><title>Two</title><enclosure url=\"http://h/ep2.mp3?Src=rss&amp;n=2\"/></item>"
                 "</channel></rss>",
                 "application/rss+xml");
    EXPECT_EQ(PL::GetLinksFromPlaylist(PL::PlaylistType_RSS, server.url("/escaped").c_str(), nullptr),
              httpLinks("http://h/ep1.mp3?Src=rss&n=1", 1, "News & Views"));
}

// A feed written in Latin-1 without saying so: its titles are converted to UTF-8.
TEST_F(PlaylistFetch, RSSTitlesInLatin1BecomeUtf8) {
    // Byte 0x96 is a control character in strict Latin-1 but an en dash in Windows-1252. The
    // expected E2 80 93 shows that the Windows-1252 reading is used.
    server.serve("/latin1",
                 "<rss><channel><item><title>Beyonc\xE9 \x96 Halo</title><enclosure url=\"rtsp://h/1\"/></item>"
                 "</channel></rss>",
                 "application/rss+xml");
    EXPECT_EQ(PL::GetLinksFromPlaylist(PL::PlaylistType_RSS, server.url("/latin1").c_str(), nullptr),
              (RNVPlaylistLinks{{"rtsp://h/1", 1, "Beyonc\xC3\xA9 \xE2\x80\x93 Halo"}}));
}

// A body cut by the cap ends inside a line: that partial line is no link. The line is longer than
// the cap and one delivery beyond it (16 KB), so it is cut however the data arrives.
TEST_F(PlaylistFetch, BodyCutByTheCapDropsItsPartialLastLine) {
    // 9 + 100000 = 100009 bytes, more than the 65536 of the cap plus 16384 of one delivery, 81920
    // in all.
    const std::string longLine = "http://h/" + std::string(100000, 'a');
    server.serve("/long.m3u", longLine + "\n", "audio/x-mpegurl");
    // The first line is complete, the cut falls into the second, and the third is never reached:
    // one link remains.
    server.serve("/then-long.m3u", "rtsp://h/a\n" + longLine + "\nrtsp://h/b\n", "audio/x-mpegurl");
    // Without its only line the body yields no link, and that is reported as an exception, not as
    // an empty list.
    try {
        auto links = PL::GetLinksFromPlaylist(PL::PlaylistType_M3U, server.url("/long.m3u").c_str(), nullptr);
        ADD_FAILURE() << links.size() << " links, the first " << links.front().url.size() << " long";
    } catch (const RNV::Exception& e) {
        EXPECT_EQ(e.getCode(), RNV::ExceptionCodeUnableToParsePlaylist);
    }
    const auto links = PL::GetLinksFromPlaylist(PL::PlaylistType_M3U, server.url("/then-long.m3u").c_str(), nullptr);
    // Must stop the test here, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.front(), (RNVPlaylistLink{"rtsp://h/a", 1, ""}));
    EXPECT_EQ(links.size(), 1u) << "a cut link of " << links.back().url.size() << " characters";
}

TEST_F(PlaylistFetch, BodyCapAndZeroByte) {
    // The body is 1048576 bytes, 16 times the cap. A line has 16 bytes and a piece 16384, so
    // pieces end at a line end and join without a broken line.
    playlisttest::serveLarge(server, "/large.m3u", 1 << 20, "audio/x-mpegurl", "rtsp://h/stream\n");
    // The explicit length keeps the bytes after the zero: 11 + 1 + 11 = 23, plus the literal's own
    // terminator. Only the link before the first zero is expected.
    server.serve("/nul.m3u", std::string("rtsp://h/a\n\0rtsp://h/b\n", 24), "audio/x-mpegurl");
    auto links = PL::GetLinksFromPlaylist(PL::PlaylistType_M3U, server.url("/large.m3u").c_str(), nullptr);
    // Each line of the capped body is one entry: 16 bytes a line, 65536 bytes and at most one piece more.
    EXPECT_GE(links.size(), 65536u / 16);
    // Between 65536 / 16 = 4096 and 81920 / 16 = 5120 links, as an rtsp line makes one link.
    EXPECT_LE(links.size(), (65536u + 16384u) / 16);
    EXPECT_EQ(PL::GetLinksFromPlaylist(PL::PlaylistType_M3U, server.url("/nul.m3u").c_str(), nullptr),
              (RNVPlaylistLinks{{"rtsp://h/a", 1, ""}}));
}

}  // namespace
