/*
 * Checks the stored server state from three sides: what a server reply does to it, what
 * state.plist holds afterwards, and what a new state object reads back. The cache folder lasts for
 * the whole test, so a second state made in the same test stands for a restarted program that
 * remembers nothing but its files. Values enter through receivedServerResponse, the setters or a
 * prepared file, and are checked through the getters, the ping attributes and the plist itself.
 * The last two tests feed in malformed replies and damaged files: good stored values must survive
 * the first, and bad ones must count as absent in the second.
 */
#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"
#include "crosspromo/CVCrossSelling2State.h"
#include "tests/crosspromo/CacheFolder.h"

#include <chrono>

using platform::PlistDictionary;
using platform::PlistValue;

class StateTest : public CrossPromoCacheFolder {
protected:
    // The object starts with nothing loaded, whatever the folder holds. It needs the matrix
    // attached because replies with "mx" and the ping attribute lookup go through it.
    std::shared_ptr<CVCrossSelling2State> freshState() {
        auto state = CVCrossSelling2State::create();
        state->setAttributesMatrix(CVCrossSelling2AttributesMatrixImp::create());
        return state;
    }
};

TEST_F(StateTest, ReceivedServerResponseResults) {
    // A well-formed matrix: an id and a list of dictionaries that map a ping kind, here "ps", to
    // its attributes.
    const PlistDictionary mx{{"id", 7}, {"data", PlistValue::Array{PlistDictionary{{"ps", PlistDictionary{{"p", 1}}}}}}};
    struct Case {
        const char* name;
        PlistDictionary reply;
        int64_t result;
    };
    // The result is 0 for nothing used, 1 for a matrix and 2 for ids. A matrix outranks ids, so a
    // reply with both gives 1.
    const Case cases[] = {
        {"nothing of interest", {{"success", true}}, 0},
        {"ids", {{"success", true}, {"i", 11}, {"dm", "hash"}, {"dt", 2}}, 2},
        {"one id alone", {{"dt", 2}}, 2},
        {"the same ids again", {{"i", 11}, {"dm", "hash"}, {"dt", 2}}, 2},
        {"a matrix", {{"mx", mx}}, 1},
        {"ids and a matrix", {{"i", 11}, {"mx", mx}}, 1},
        {"a null id is no id", {{"i", PlistValue::Null{}}}, 0},
    };
    for (const auto& c : cases) {
        // The object is new for each case but the folder is not cleared, so "the same ids again"
        // also runs after an earlier case has delivered those ids. The result must still be 2, as
        // it tells what the reply held and not whether anything changed.
        auto state = freshState();
        EXPECT_EQ(state->receivedServerResponse(c.reply), c.result) << c.name;
    }
}

TEST_F(StateTest, ServerValuesAreStoredAndOfferedWithEveryPing) {
    auto state = freshState();
    auto attributes = state->attributesFromUserSettings({{"dm", "ThinkPad"}, {"l", "de"}});
    // A fresh installation: the server values go out empty, the machine model as it is.
    EXPECT_EQ(attributes, (PlistDictionary{{"dm", "ThinkPad"},
                                           {"l", "de"},
                                           {"i", PlistValue::Null{}},
                                           {"dt", PlistValue::Null{}},
                                           {"tk", PlistValue::Null{}}}));
    // The null placeholders sent in a ping do not count as defined values.
    EXPECT_FALSE(state->areServerProvidedAttributesDefined());

    EXPECT_EQ(state->receivedServerResponse({{"i", 11}, {"dm", "hash"}, {"dt", 2}}), 2);
    EXPECT_TRUE(state->areServerProvidedAttributesDefined());
    // Once the server has sent a hash, it takes the place of the machine model: the caller passes
    // "ThinkPad" and "hash" goes out.
    attributes = state->attributesFromUserSettings({{"dm", "ThinkPad"}});
    EXPECT_EQ(*attributes.find("i"), PlistValue(11));
    EXPECT_EQ(*attributes.find("dm"), PlistValue("hash"));
    EXPECT_EQ(*attributes.find("dt"), PlistValue(2));

    // The reply alone must have written the file, as nothing here asks for a save. The matrix flag
    // is stored even while false, whereas the missing token leaves no "tk" key.
    auto stored = readLibraryFile("state.plist");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (PlistDictionary{{"cvcs2_matrix_updated", false}, {"dm", "hash"}, {"dt", 2}, {"i", 11}}));
    // No loadIfNeeded comes first, so this also shows that the query reads the file by itself.
    EXPECT_TRUE(freshState()->areServerProvidedAttributesDefined());
}

TEST_F(StateTest, LoadIfNeededFillsOnlyUnsetFields) {
    writeLibraryFile("state.plist", PlistValue(PlistDictionary{{"cvcs2_matrix_updated", true},
                                                               {"dm", "stored-hash"},
                                                               {"dt", 3},
                                                               {"i", 40},
                                                               {"tk", "abcd"},
                                                               {"cvcs2_token_creation_time", 1700000000.5},
                                                               {"cvcs2_reached_goals", PlistDictionary{{"9", true}}}})
                                        .toXml());
    auto state = freshState();
    // Two fields are set before loading and must win over the file: the id stays 12 and not 40,
    // the creation time 1800000000 and not 1700000000.5.
    state->setIDID(PlistValue(12));
    state->setTokenCreationTime(1800000000.0);
    // Reading the flag does not trigger a load, so it is still false although the file says true.
    EXPECT_FALSE(state->wasMatrixDefinitionUpdated());
    state->loadIfNeeded();
    EXPECT_TRUE(state->alreadyLoaded());
    EXPECT_EQ(state->IDID(), PlistValue(12));
    EXPECT_EQ(state->deviceModelHash(), PlistValue("stored-hash"));
    EXPECT_EQ(state->deviceType(), PlistValue(3));
    EXPECT_EQ(state->token(), "abcd");
    EXPECT_EQ(state->tokenCreationTime(), 1800000000.0);
    EXPECT_TRUE(state->wasMatrixDefinitionUpdated());  // the flag always follows the file
    EXPECT_TRUE(state->wasGoalAlreadyReached(9));

    // Loaded once: a changed file is not read again.
    writeLibraryFile("state.plist", PlistValue(PlistDictionary{{"dt", 99}}).toXml());
    // Clearing the field makes it one that a load would fill. If the file were read a second time,
    // 99 would appear here.
    state->setDeviceType(std::nullopt);
    state->loadIfNeeded();
    EXPECT_FALSE(state->deviceType());
}

TEST_F(StateTest, GoalsAreStoredByTheirDecimalText) {
    auto state = freshState();
    state->loadIfNeeded();
    EXPECT_FALSE(state->wasGoalAlreadyReached(5));
    // The goal number becomes text because plist dictionaries take strings as keys. Marking also
    // writes the file at once, which the next read relies on.
    state->markGoalAsReached(5);
    auto stored = readLibraryFile("state.plist");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->find("cvcs2_reached_goals"), PlistValue(PlistDictionary{{"5", true}}));

    auto later = freshState();
    later->loadIfNeeded();
    EXPECT_TRUE(later->wasGoalAlreadyReached(5));
    EXPECT_FALSE(later->wasGoalAlreadyReached(6));
}

TEST_F(StateTest, TokenIsCleanedAndReplacedWhenDifferentOrADayOld) {
    // Angle brackets and spaces are dropped wherever they stand, leaving the bare hex digits.
    EXPECT_EQ(CVCrossSelling2State::cleanTokenString("<1a2b3c4d 5e6f7a8b  9c0d>"), "1a2b3c4d5e6f7a8b9c0d");
    auto state = freshState();
    state->loadIfNeeded();
    EXPECT_TRUE(state->shouldReplaceTokenWith("<1a2b 3c4d>"));  // no token yet
    state->registerNotificationToken("<1a2b 3c4d>");
    EXPECT_EQ(state->token(), "1a2b3c4d");
    EXPECT_EQ(*readLibraryFile("state.plist")->find("tk"), PlistValue("1a2b3c4d"));
    // The candidate is cleaned before it is compared, so different spacing of the same token is no
    // reason to replace it.
    EXPECT_FALSE(state->shouldReplaceTokenWith("< 1a2b3c4d >"));
    EXPECT_TRUE(state->shouldReplaceTokenWith("<1a2b 3c4e>"));

    // Creation times are seconds since the epoch and a day has 86400 of them. An age of 86000 is
    // 400 short of the limit and 86500 is 100 past it, so the time the test itself takes cannot
    // tip either check.
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    state->setTokenCreationTime(now - 86000.0);  // well inside the day
    EXPECT_FALSE(state->shouldReplaceTokenWith("<1a2b 3c4d>"));
    state->setTokenCreationTime(now - 86500.0);
    EXPECT_TRUE(state->shouldReplaceTokenWith("<1a2b 3c4d>"));
}

// Server values of a type state.plist cannot hold, or a matrix of the wrong shape: nothing of it
// reaches state.plist, which stays writable, so later goals and tokens are kept.
TEST_F(StateTest, MalformedServerValuesNeverReachStateFile) {
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
    const std::string badText("\xff\xfe\xc3", 3);
    struct Case {
        const char* name;
        PlistDictionary reply;
    };
    // The text with a NUL is built with an explicit length of 5, as a plain literal would end at
    // "ab" and be a valid value.
    const Case cases[] = {
        {"i null", {{"i", PlistValue::Null{}}}},
        {"dm null, dt null", {{"dm", PlistValue::Null{}}, {"dt", PlistValue::Null{}}}},
        {"i a list", {{"i", PlistValue::Array{PlistValue(1)}}}},
        {"dt a dictionary", {{"dt", PlistDictionary{{"x", 1}}}}},
        {"i a boolean", {{"i", true}}},
        {"dm data", {{"dm", PlistValue::Data{1, 2}}}},
        {"dm not UTF-8", {{"dm", badText}}},
        {"dm with a NUL", {{"dm", std::string("ab\0cd", 5)}}},
        {"mx a text", {{"mx", "x"}}},
        {"mx null", {{"mx", PlistValue::Null{}}}},
        {"data a text", {{"mx", PlistDictionary{{"id", 7}, {"data", "x"}}}}},
        {"data of texts", {{"mx", PlistDictionary{{"id", 7}, {"data", PlistValue::Array{PlistValue("x")}}}}}},
        {"a kind a text", {{"mx", PlistDictionary{{"id", 7}, {"data", PlistValue::Array{PlistDictionary{{"ps", "x"}}}}}}}},
        {"a kind not UTF-8",
         {{"mx", PlistDictionary{{"id", 7}, {"data", PlistValue::Array{PlistDictionary{{badText, PlistDictionary{{"a", 1}}}}}}}}}},
        {"an attribute not UTF-8",
         {{"mx", PlistDictionary{{"id", 7}, {"data", PlistValue::Array{PlistDictionary{{"ps", PlistDictionary{{badText, 1}}}}}}}}}},
        {"id a list", {{"mx", PlistDictionary{{"id", PlistValue::Array{}}}}}},
        {"id not UTF-8", {{"mx", PlistDictionary{{"id", badText}}}}},
    };
    // Good values from an earlier run. The goal is among them because a failed or partial rewrite
    // of the file would lose it along with the ids.
    const PlistDictionary before{{"cvcs2_matrix_updated", false}, {"dm", "hash"}, {"dt", 2}, {"i", 11},
                                 {"cvcs2_reached_goals", PlistDictionary{{"5", true}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a matrix.plist left by an earlier case would be taken for the work of the
        // current one further down.
        std::filesystem::remove_all(libraryFile(""));
        writeLibraryFile("state.plist", PlistValue(before).toXml());
        auto state = freshState();
        state->loadIfNeeded();
        state->receivedServerResponse(c.reply);
        auto stored = readLibraryFile("state.plist");
        ASSERT_TRUE(stored);
        // The matrix flag is left out of the comparison, so a case may change it.
        for (const char* key : {"i", "dm", "dt", "cvcs2_reached_goals"}) EXPECT_EQ(*stored->find(key), *before.find(key)) << key;

        // The file still takes what comes next.
        state->markGoalAsReached(6);
        state->registerNotificationToken("<ab cd>");
        stored = readLibraryFile("state.plist");
        ASSERT_TRUE(stored);
        // Goal 6 must join goal 5 and not replace it, which proves that the stored goals were
        // loaded and kept.
        EXPECT_EQ(*stored->find("cvcs2_reached_goals"), PlistValue(PlistDictionary{{"5", true}, {"6", true}}));
        EXPECT_EQ(*stored->find("tk"), PlistValue("abcd"));
        // And the matrix file, when written, reads back.
        if (std::filesystem::exists(libraryFile("matrix.plist"))) {
            EXPECT_TRUE(readLibraryFile("matrix.plist"));
        }
        // Whatever matrix is now held must bear a lookup. The keys themselves are not checked, as
        // they differ from case to case.
        auto keys = state->attributesMatrix()->attributeKeysForPingType("ps", state->attributesFromUserSettings({}));
        (void)keys;
    }
}

TEST_F(StateTest, UnreadableStateFilesReadAsMissing) {
    const std::string good = PlistValue(PlistDictionary{{"i", 11}, {"dm", "hash"}, {"dt", 2}}).toXml();
    // These include XML cut off before its closing tags, a binary plist signature followed by
    // junk, a valid plist whose root is a list, and a dictionary in which every value has the
    // wrong type.
    const std::string cases[] = {
        good.substr(0, good.size() - 20),
        std::string("bplist00\x01\x02\x03", 11),
        PlistValue(PlistValue::Array{PlistValue(11)}).toXml(),
        PlistValue(PlistDictionary{{"i", PlistValue::Array{}}, {"dm", PlistDictionary{}}, {"dt", true},
                                   {"tk", 5}, {"cvcs2_reached_goals", "x"}, {"cvcs2_token_creation_time", "x"}})
            .toXml(),
        "",
    };
    for (const auto& bytes : cases) {
        writeLibraryFile("state.plist", bytes);
        auto state = freshState();
        EXPECT_FALSE(state->areServerProvidedAttributesDefined());
        EXPECT_FALSE(state->IDID() || state->deviceModelHash() || state->deviceType() || state->token());
        EXPECT_FALSE(state->wasGoalAlreadyReached(5));
        // Zero stands for no known creation time, so a text in the file must not turn into any
        // other number.
        EXPECT_EQ(state->tokenCreationTime(), 0);
    }
}
