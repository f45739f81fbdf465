/*
 * Checks a stream master's own state without any network: what it holds before and after
 * resolution, how links become numbered candidates, and how consuming, removing and copying change
 * them. Most tests create an unresolved master, push links or URL variants into it through the
 * test peer, and read the result straight away. Having no list and having an empty one are
 * different states, and several tests depend on that difference.
 */
#include "player/control/RNVKolmPlayerStreamMaster.h"
#include "tests/player/control/StreamMasterTestPeer.h"

#include <gtest/gtest.h>

using namespace mastertest;
using Peer = RNVKolmPlayerStreamMasterTestPeer;

namespace {

std::shared_ptr<RNVKolmPlayerStreamMaster> unresolved(const std::string& text = "http://h/list.pls") {
    // The context is written as int64_t because the tests read it back with any_cast<int64_t>,
    // which throws for a plain int.
    return RNVKolmPlayerStreamMaster::playerStreamWithID(11, 22, platform::Url::parse(text), int64_t{5}, true);
}

// Numbers the URLs by position, so a candidate's URL tells which link it came from even after
// groups are renumbered or removed. The rtsp scheme keeps it to one candidate per link.
RNVKolmPlayerStreamMaster::Links links(const std::vector<std::pair<std::optional<int64_t>, std::string>>& entries) {
    RNVKolmPlayerStreamMaster::Links out;
    int n = 0;
    for (const auto& [group, title] : entries) {
        auto link = KolmPlaylistLink::create();
        link->setUrl(platform::Url::parse("rtsp://h/" + std::to_string(n++)));
        link->setReplacedStreamID(group);
        link->setTitle(title);
        out.push_back(link);
    }
    return out;
}

TEST(RNVKolmPlayerStreamMaster, ReadyMasterPlaysItsOwnURL) {
    // With false as the last argument the master is resolved from the start, and its only stream
    // has the same master and resolved URL, with no group or title.
    auto master = RNVKolmPlayerStreamMaster::playerStreamWithID(11, 22, platform::Url::parse("http://h/s"), {}, false);
    ASSERT_TRUE(master->isResolved());
    ASSERT_TRUE(master->hasStreamsToConsume());
    auto stream = master->consumeNextStream();
    EXPECT_EQ(stream->URLMaster()->str(), "http://h/s");
    EXPECT_EQ(stream->URLResolved()->str(), "http://h/s");
    EXPECT_FALSE(stream->replacedStreamID());
    EXPECT_FALSE(stream->title());
    EXPECT_EQ(stream->streamID(), 11);
    EXPECT_EQ(stream->entityID(), 22);
    EXPECT_FALSE(master->hasStreamsToConsume());
    EXPECT_FALSE(master->consumeNextStream());
    // Using up the last stream does not undo the resolution.
    EXPECT_TRUE(master->isResolved());
}

TEST(RNVKolmPlayerStreamMaster, UnresolvedMasterHasNothing) {
    auto master = unresolved();
    EXPECT_FALSE(master->isResolved());
    EXPECT_FALSE(master->hasStreamsToConsume());
    EXPECT_FALSE(master->consumeNextStream());
    // Removing from a master without a list must not create an empty one, or it would count as
    // resolved with nothing to play.
    master->removeReplacedStreamsByID(1);
    EXPECT_FALSE(master->isResolved());
    EXPECT_EQ(master->maxReplacedStreamID(), 0);
    EXPECT_EQ(master->description(), "<RNVKolmPlayerStreamMaster URL='http://h/list.pls' (UnResolved)>");
}

// A group number goes up whenever a link's group differs from that of the link before it. In 5, 5,
// 7, 5 the last 5 is not next to the first two, so it opens group 3 instead of rejoining group 1.
// A leading run of -1 gets 0, and a link without a group still starts at 1.
TEST(RNVKolmPlayerStreamMaster, GroupsRenumbered) {
    struct Case {
        std::vector<std::optional<int64_t>> groups;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {{5, 5, 7, 5}, {1, 1, 2, 3}},
        {{-1, -1, 3, 3}, {0, 0, 1, 1}},
        {{std::nullopt, 2}, {1, 2}},
    };
    for (const auto& c : cases) {
        auto master = unresolved();
        std::vector<std::pair<std::optional<int64_t>, std::string>> entries;
        // The title is made from the incoming group, so it shows that renumbering leaves titles
        // alone.
        for (auto g : c.groups) entries.emplace_back(g, "t" + std::to_string(g.value_or(0)));
        Peer::resolveWithLinks(*master, links(entries));
        auto streams = *master->resolvedStreams();
        ASSERT_EQ(streams.size(), c.expected.size());
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Comparing the optional with a number also fails when the group is absent.
            EXPECT_EQ(streams[i]->replacedStreamID(), c.expected[i]) << i;
            EXPECT_EQ(streams[i]->URLResolved()->str(), "rtsp://h/" + std::to_string(i));
            EXPECT_EQ(streams[i]->URLMaster()->str(), "http://h/list.pls");
            EXPECT_EQ(streams[i]->title(), entries[i].second);
            EXPECT_EQ(streams[i]->streamID(), 11);
            EXPECT_EQ(std::any_cast<int64_t>(streams[i]->contextData()), 5);
        }
    }
}

TEST(RNVKolmPlayerStreamMaster, RemoveReplacedAndMax) {
    auto master = unresolved();
    // After renumbering the groups are 1, 1, 2, 3, and the removals below use those numbers, not
    // the incoming 5 and 7.
    Peer::resolveWithLinks(*master, links({{5, ""}, {5, ""}, {7, ""}, {5, ""}}));
    EXPECT_EQ(master->maxReplacedStreamID(), 3);
    // No group means nothing to remove, so all four candidates stay.
    master->removeReplacedStreamsByID(std::nullopt);
    EXPECT_EQ(master->resolvedStreams()->size(), 4u);
    master->removeReplacedStreamsByID(1);
    EXPECT_EQ(candidatesOf(*master), (std::vector<Candidate>{{"rtsp://h/2", 2, ""}, {"rtsp://h/3", 3, ""}}));
    // 32-bit comparison.
    master->removeReplacedStreamsByID((int64_t{1} << 32) + 2);
    // The low 32 bits of 4294967298 are 2, so group 2 is dropped.
    EXPECT_EQ(candidatesOf(*master), (std::vector<Candidate>{{"rtsp://h/3", 3, ""}}));
    master->consumeNextStream();
    // Group 3 has just been consumed, so this removal meets an empty list. The master stays
    // resolved, and the highest group falls back to 0.
    master->removeReplacedStreamsByID(3);
    EXPECT_TRUE(master->isResolved());
    EXPECT_EQ(master->maxReplacedStreamID(), 0);
}

TEST(RNVKolmPlayerStreamMaster, Variants) {
    const std::vector<std::pair<std::string, std::vector<Candidate>>> cases = {
        {"mms://h/a", {{"mmsh://h/a", 1, ""}, {"http://h/a", 1, ""}, {"mmst://h/a", 1, ""}}},
        {"http://h/a", variantsOf("http://h/a")},
        {"http://h/a?u=http://x/", variantsOf("http://h/a?u=http://x/")},
        {"rtsp://h/a", {{"rtsp://h/a", 1, ""}}},
        {"https://h/a", {{"https://h/a", 1, ""}}},
    };
    for (const auto& [text, expected] : cases) {
        auto master = unresolved(text);
        Peer::resolveWithVariants(*master);
        EXPECT_EQ(candidatesOf(*master), expected) << text;
    }
    // Without a URL there is nothing to vary, yet the master still ends up resolved, with an empty
    // list, so nobody keeps waiting for it.
    auto noURL = RNVKolmPlayerStreamMaster::playerStreamWithID(1, 2, std::nullopt, {}, true);
    Peer::resolveWithVariants(*noURL);
    EXPECT_TRUE(noURL->isResolved());
    EXPECT_FALSE(noURL->hasStreamsToConsume());
}

TEST(RNVKolmPlayerStreamMaster, CopiesAndResolution) {
    auto master = unresolved();
    auto before = master->copy();
    Peer::resolveWithLinks(*master, links({{1, ""}, {2, ""}}));
    auto after = master->copy();
    // A copy made before resolution does not learn of the candidates its source receives later.
    EXPECT_FALSE(before->isResolved());
    EXPECT_EQ(after->streamURL(), master->streamURL());
    EXPECT_EQ(after->streamID(), 11);
    EXPECT_EQ(after->entityID(), 22);
    EXPECT_EQ(std::any_cast<int64_t>(after->contextData()), 5);
    // The copy made after resolution shares the candidates.
    EXPECT_EQ(after->consumeNextStream()->URLResolved()->str(), "rtsp://h/0");
    EXPECT_EQ(master->consumeNextStream()->URLResolved()->str(), "rtsp://h/1");
    // The two masters took one candidate each from a list of two, so it is now empty for both.
    EXPECT_FALSE(after->hasStreamsToConsume());
}

TEST(RNVKolmPlayerStreamMaster, M3U8Format) {
    EXPECT_TRUE(unresolved("http://h/LIVE.M3U8")->is_M3U8_Format());
    EXPECT_TRUE(unresolved("http://h/a?f=x.m3u8")->is_M3U8_Format());
    EXPECT_FALSE(unresolved("http://h/a.m3u")->is_M3U8_Format());
}

// A resolved master lists each stream on an indented line of its own, unlike the single line of an
// unresolved one. The text is compared exactly, whitespace included.
TEST(RNVKolmPlayerStreamMaster, Description) {
    auto master = unresolved();
    Peer::resolveWithLinks(*master, links({{1, ""}}));
    EXPECT_EQ(master->description(),
              "\n<RNVKolmPlayerStreamMaster URL='http://h/list.pls'\n\t<RNVKolmPlayerStream URL='rtsp://h/0' "
              "isMaster='NO' Error='none' >\n>");
}

}  // namespace
