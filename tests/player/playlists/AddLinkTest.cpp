/*
 * Tests how AddLink turns one pushed text into playlist links, and which group number the new
 * links get. The table runs each text against an empty list and compares both the links and the
 * complete log output; the separate test adds to lists that already hold links.
 */
#include "platform/foundation/Log.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/player/playlists/PlaylistTestUtil.h"

#include <gtest/gtest.h>

using namespace playlisttest;
using RNV::Player::Playlists::AddLink;

namespace {

struct AddLinkCase {
    const char* name;
    std::string text;
    RNVPlaylistLinks expected;
    // True when the text must be refused, which means no links and the message in the log.
    bool invalidPush;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const AddLinkCase& c, std::ostream* os) { *os << c.name; }

class AddLinkTable : public testing::TestWithParam<AddLinkCase> {};

TEST_P(AddLinkTable, LinksAndMessage) {
    const auto& c = GetParam();
    RNVPlaylistLinks links;
    // The capture has to exist before the call, or the message would be missed.
    platform::Log::Capture capture;
    AddLink(c.text, links);
    const std::string err = capture.text();
    EXPECT_EQ(links, c.expected);
    // The whole log is compared, so an accepted link must log nothing at all.
    EXPECT_EQ(err, c.invalidPush ? " >>> Invalid push\n" : "");
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores. The list starts empty, so accepted links get group 1; the three variants
// made from one mms link share it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddLinkTable,
    testing::Values(
        AddLinkCase{"Http", "http://h/a", httpLinks("http://h/a", 1), false},
        AddLinkCase{"Mms",
                    "mms://h/a",
                    {{"mmsh://h/a", 1, ""}, {"mmst://h/a", 1, ""}, {"http://h/a", 1, ""}},
                    false},
        AddLinkCase{"Rtsp", "rtsp://h/a", {{"rtsp://h/a", 1, ""}}, false},
        AddLinkCase{"Https", "https://h/a", {{"https://h/a", 1, ""}}, false},
        AddLinkCase{"Rtmp", "rtmp://h/a", {{"rtmp://h/a", 1, ""}}, false},
        AddLinkCase{"Ftp", "ftp://h/a", {}, true},
        AddLinkCase{"CarriageReturnsRemoved", "http://h/\ra\r", httpLinks("http://h/a", 1), false},
        // Every occurrence is replaced, the query too.
        AddLinkCase{"EveryHttpReplaced", "http://h/?u=http://x", httpLinks("http://h/?u=http://x", 1), false},
        // The scheme must open the text.
        AddLinkCase{"ConcatWithStreamLater", "concat:/home/u/file|http://x", {}, true},
        AddLinkCase{"FileWithStreamInFragment", "file:///etc/passwd#http://x", {}, true},
        AddLinkCase{"JunkLineBeforeLink", "junk\nhttp://x", {}, true},
        AddLinkCase{"UpperCaseScheme", "HTTP://h/a", {}, true},
        // White space and a byte-order mark around a link are trimmed, not kept in the link.
        AddLinkCase{"SpacesTrimmed", " \t http://h/a \t\n", httpLinks("http://h/a", 1), false},
        AddLinkCase{"ByteOrderMark", "\xEF\xBB\xBFhttp://h/a", httpLinks("http://h/a", 1), false},
        AddLinkCase{"Empty", "", {}, true},
        AddLinkCase{"OnlyBlanks", " \r\t ", {}, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Links made from one text are alternatives within one group, and each further text opens the
// next: here the http, mms and rtsp texts get groups 1, 2 and 3.
TEST(AddLink, GroupsFollowTheLargestGroup) {
    RNVPlaylistLinks links;
    AddLink("http://a/", links);
    AddLink("mms://b/", links);
    AddLink("rtsp://c/", links);
    RNVPlaylistLinks expected = httpLinks("http://a/", 1) +
                                RNVPlaylistLinks{{"mmsh://b/", 2, ""}, {"mmst://b/", 2, ""}, {"http://b/", 2, ""}} +
                                RNVPlaylistLinks{{"rtsp://c/", 3, ""}};
    EXPECT_EQ(links, expected);
    RNVPlaylistLinks gapped{{"rtsp://x/", 7, ""}, {"rtsp://y/", 3, ""}};
    AddLink("rtsp://z/", gapped);
    // The new group is the largest plus one, 7 + 1 = 8. Counting the links would give 3, and going
    // by the last link would give 4.
    EXPECT_EQ(gapped.back().group, 8);
}

}  // namespace
