/*
 * Checks the small value objects of the player's control side: streams with their test record, the
 * list of master streams, the string and URL helpers, and a playlist link. The helpers at the top
 * build objects with fixed numbers and short URLs, and the tests compare against those same
 * values. A stream's dates and error depend on the order of the register calls, so each test makes
 * them in the sequence it means to check.
 */
#include "player/control/KolmPlaylistLink.h"
#include "player/control/RNVArrayUtils.h"
#include "player/control/RNVKolmPlayerStream.h"
#include "player/control/RNVKolmPlayerStreamMasterList.h"

#include <gtest/gtest.h>

namespace {

// Only for text that parses: the optional is dereferenced without a check.
platform::Url url(const std::string& text) { return *platform::Url::parse(text); }

// Stream ID 7, entity ID 9, replaced stream ID 2 and context 3; the tests below expect exactly
// these numbers.
std::shared_ptr<RNVKolmPlayerStream> resolvedStream() {
    return RNVKolmPlayerStream::streamWithMasterURL(url("http://m/pls"), url("http://r/s"), 7, 9, 2, "Title",
                                                    int64_t{3});
}

TEST(RNVKolmPlayerStream, URLOfMasterAndResolvedStreams) {
    auto master = RNVKolmPlayerStream::streamWithMasterURL(url("http://m/pls"), 7, 9, int64_t{0});
    EXPECT_TRUE(master->isMaster());
    // A master stream keeps answering with its master URL even after a resolved one is set.
    master->setURLResolved(url("http://r/other"));
    EXPECT_EQ(master->URL()->str(), "http://m/pls");
    EXPECT_FALSE(master->replacedStreamID());

    auto stream = resolvedStream();
    EXPECT_FALSE(stream->isMaster());
    EXPECT_EQ(stream->URL()->str(), "http://r/s");
    EXPECT_EQ(stream->replacedStreamID(), 2);
    EXPECT_EQ(stream->title(), "Title");
    EXPECT_FALSE(stream->subtitle());
    // any_cast needs the exact stored type, which is why the context is built as int64_t{3}; a
    // plain int would make this throw.
    EXPECT_EQ(std::any_cast<int64_t>(stream->contextData()), 3);
    // Without a resolved URL a non-master stream has no URL at all; it does not fall back to the
    // master URL.
    stream->setURLResolved(std::nullopt);
    EXPECT_FALSE(stream->URL());
}

TEST(RNVKolmPlayerStream, TestRecord) {
    // A failed test that never played: playing start is the start of the test.
    auto failed = resolvedStream();
    failed->registerTheStartOfTest();
    failed->registerTheEndOfTestWithError(platform::Error{"Playback", 1, "no"});
    EXPECT_EQ(failed->startPlayingDate(), failed->startDateOfTest());
    EXPECT_TRUE(failed->endDateOfTest());
    EXPECT_EQ(failed->error()->code, 1);

    // A stream that played and ended keeps its playing start; nil clears an earlier error.
    auto played = resolvedStream();
    played->registerTheStartOfTest();
    played->registerTheEndOfTestWithError(platform::Error{"Playback", 1, "no"});
    played->registerPlayingStart();
    // Taken before the second end, so the comparison below shows that ending a test leaves an
    // existing playing start alone.
    const auto playing = played->startPlayingDate();
    played->registerTheEndOfTestWithError(std::nullopt);
    EXPECT_EQ(played->startPlayingDate(), playing);
    EXPECT_FALSE(played->error());
    // The first 66 characters end just after the opening bracket, before the dates, which differ
    // from run to run.
    EXPECT_EQ(played->description().substr(0, 66),
              "<RNVKolmPlayerStream URL='http://r/s' isMaster='NO' Error='none' [");
}

TEST(RNVKolmPlayerStream, CopyLeavesOutTitleGroupErrorAndPlayingStart) {
    auto stream = resolvedStream();
    stream->setSubtitle("Sub");
    stream->setHasMetadata(true);
    stream->registerTheStartOfTest();
    // Ending with an error before any playback fills both the error and the playing start, so
    // finding them empty on the copy proves they were left out.
    stream->registerTheEndOfTestWithError(platform::Error{"Playback", 1, "no"});
    auto copy = stream->copy();
    EXPECT_EQ(copy->URLMaster(), stream->URLMaster());
    EXPECT_EQ(copy->URLResolved(), stream->URLResolved());
    EXPECT_EQ(copy->streamID(), 7);
    EXPECT_EQ(copy->entityID(), 9);
    EXPECT_EQ(copy->startDateOfTest(), stream->startDateOfTest());
    EXPECT_EQ(copy->endDateOfTest(), stream->endDateOfTest());
    EXPECT_EQ(std::any_cast<int64_t>(copy->contextData()), 3);
    EXPECT_FALSE(copy->title());
    EXPECT_FALSE(copy->subtitle());
    EXPECT_FALSE(copy->replacedStreamID());
    EXPECT_FALSE(copy->error());
    EXPECT_FALSE(copy->startPlayingDate());
    EXPECT_FALSE(copy->hasMetadata());
    // The error appears as its description text, and both dates go through dateText, so the
    // expected string holds whatever the clock says.
    EXPECT_EQ(stream->description(), "<RNVKolmPlayerStream URL='http://r/s' isMaster='NO' Error='no' [" +
                                         RNVKolmPlayerStream::dateText(*stream->startDateOfTest()) + ", " +
                                         RNVKolmPlayerStream::dateText(*stream->endDateOfTest()) + "]>");
}

// The IDs are the same for each master; only the URL tells them apart when the order is checked.
std::shared_ptr<RNVKolmPlayerStreamMaster> master(const std::string& name) {
    return RNVKolmPlayerStreamMaster::playerStreamWithID(1, 2, url("http://h/" + name), {}, false);
}

// Empties the list while reading it, so a list can be drained once; after the last master the next
// request gives null.
std::vector<std::string> drain(RNVKolmPlayerStreamMasterList& list) {
    std::vector<std::string> out;
    while (list.hasStreamsToConsume()) out.push_back(list.nextStreamMaster()->streamURL()->str());
    EXPECT_FALSE(list.nextStreamMaster());
    return out;
}

TEST(RNVKolmPlayerStreamMasterList, Orders) {
    // Masters handed over together come out last first (a, b, c gives c, b, a), while those added
    // one by one below come out in the order added.
    auto together = RNVKolmPlayerStreamMasterList::createWithStreamMasters({master("a"), master("b"), master("c")});
    EXPECT_EQ(drain(*together), (std::vector<std::string>{"http://h/c", "http://h/b", "http://h/a"}));
    auto oneByOne = RNVKolmPlayerStreamMasterList::create();
    oneByOne->addStreamMaster(master("a"));
    // A null master is ignored: four calls leave a count of 3.
    oneByOne->addStreamMaster(nullptr);
    oneByOne->addStreamMaster(master("b"));
    oneByOne->addStreamMaster(master("c"));
    EXPECT_EQ(oneByOne->streamsCount(), 3u);
    EXPECT_EQ(drain(*oneByOne), (std::vector<std::string>{"http://h/a", "http://h/b", "http://h/c"}));
}

TEST(RNVKolmPlayerStreamMasterList, HandsOutCopies) {
    auto original = master("a");
    auto list = RNVKolmPlayerStreamMasterList::createWithStreamMaster(original);
    auto handed = list->nextStreamMaster();
    // Compares the pointers, so this is about identity; the next line checks that the content is
    // equal.
    EXPECT_NE(handed, original);
    EXPECT_EQ(handed->streamURL(), original->streamURL());
}

TEST(ArrayUtils, ContainsStringAndURLs) {
    EXPECT_TRUE(containsString({"a", "b"}, "b"));
    EXPECT_FALSE(containsString({"a", "b"}, "c"));
    // Of three entries the number and the unparsable string are skipped without failing the call,
    // which leaves one URL.
    auto urls = URLStringsToNSURLsArray({std::any(int64_t{5}), std::any(std::string("not a url")),
                                         std::any(std::string("http://h/x"))});
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].str(), "http://h/x");
}

TEST(KolmPlaylistLink, Properties) {
    auto link = KolmPlaylistLink::create();
    EXPECT_FALSE(link->url());
    link->setUrl(url("rtsp://h/a"));
    link->setTitle("T");
    link->setReplacedStreamID(4);
    EXPECT_EQ(link->url()->str(), "rtsp://h/a");
    EXPECT_EQ(link->title(), "T");
    EXPECT_EQ(link->replacedStreamID(), 4);
}

}  // namespace
