/*
 * Checks the table that decides which attribute keys each kind of ping sends, and the small stores
 * around it. The table comes from the built-in default, from matrix.plist in the cache folder, or
 * from a server reply passed through the state object, which also ends up in that file. The state
 * then offers the table's id as "mx" in the next set of attributes, and the table adds that key to
 * the pings it has an entry for. The last tests cover the stored user attributes and the developer
 * settings.
 */
#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"
#include "crosspromo/CVCrossSelling2DeveloperInfoProviderImp.h"
#include "crosspromo/CVCrossSelling2LocalStorageImp.h"
#include "crosspromo/CVCrossSelling2State.h"
#include "tests/crosspromo/CacheFolder.h"

using platform::PlistDictionary;
using platform::PlistValue;
using Keys = std::vector<std::string>;

namespace {

// The kinds the built-in matrix has entries for. The server cases loop over them to check that
// kinds a reply leaves out send nothing.
const char* const kMatrixPingKinds[] = {"pi", "pk", "ps", "pt", "pu", "pg"};

PlistDictionary matrixReply(PlistValue mx) { return {{"success", true}, {"mx", std::move(mx)}}; }

// {"id": id, "data": [kinds]}
PlistValue matrixDefinition(int64_t id, PlistDictionary kinds) {
    // The kinds sit in a dictionary inside an array, not directly under "data"; without that extra
    // level the definition has a different shape.
    return PlistDictionary{{"id", id}, {"data", PlistValue::Array{PlistValue(std::move(kinds))}}};
}

}  // namespace

class AttributesMatrixTest : public CrossPromoCacheFolder {};

TEST_F(AttributesMatrixTest, BuiltInMatrixIsTheTableWithIdFive) {
    // The folder holds no matrix.plist yet, so this falls back to the built-in table.
    auto matrix = CVCrossSelling2AttributesMatrixImp::create();
    EXPECT_EQ(matrix->identifier(), PlistValue(5));
    // Entry order, 1 only; "gi" only for goal pings.
    EXPECT_EQ(matrix->attributeKeysForPingType("pi", {}),
              (Keys{"a", "ai", "at", "c", "dm", "dp", "dt", "g", "i", "k", "l", "lc", "oi", "ot", "ou", "p", "q", "s",
                    "to", "ts", "u"}));
    EXPECT_EQ(matrix->attributeKeysForPingType("pk", {}), (Keys{"a", "g", "i", "k", "ou", "p", "s", "tk", "ts"}));
    EXPECT_EQ(matrix->attributeKeysForPingType("ps", {}),
              (Keys{"a", "ai", "at", "c", "dm", "dt", "g", "i", "k", "l", "lc", "p", "s", "ts"}));
    EXPECT_EQ(matrix->attributeKeysForPingType("pt", {}),
              (Keys{"a", "ai", "at", "g", "i", "k", "m", "mb", "mt", "p", "s", "ts", "tt"}));
    EXPECT_EQ(matrix->attributeKeysForPingType("pu", {}),
              (Keys{"a", "ai", "at", "c", "dm", "dt", "g", "i", "k", "l", "lc", "oi", "ot", "ou", "p", "q", "s", "tk",
                    "to", "ts", "u"}));
    // Equals the "ps" list with "gi" added.
    EXPECT_EQ(matrix->attributeKeysForPingType("pg", {}),
              (Keys{"a", "ai", "at", "c", "dm", "dt", "g", "gi", "i", "k", "l", "lc", "p", "s", "ts"}));
    // A kind the table does not know gives an empty list, not an error.
    EXPECT_EQ(matrix->attributeKeysForPingType("px", {}), Keys{});
    // Loading the built-in matrix writes nothing.
    EXPECT_FALSE(std::filesystem::exists(libraryFile("matrix.plist")));
}

// The edge cases of a matrix from the server, each against a fresh cache folder.
TEST_F(AttributesMatrixTest, ServerMatrixEdgeCases) {
    struct Case {
        const char* name;
        PlistValue mx;
        int64_t storedId;                   // id in matrix.plist afterwards
        std::optional<int64_t> offeredId;   // "mx" of the next ping's attributes
        Keys sessionKeys;                   // keys of that next session ping
        Keys laterSessionKeys;              // and of the one after
        Keys otherKindKeys;                 // of every other kind
    };
    const Keys defaultSession{"a", "ai", "at", "c", "dm", "dt", "g", "i", "k", "l", "lc", "p", "s", "ts"};
    // The offered id goes behind the table's own keys, so "mx" comes last and not in its
    // alphabetical place between "lc" and "p".
    Keys defaultSessionWithMx = defaultSession;
    defaultSessionWithMx.push_back("mx");
    // In the last case the text "1", the number 1.0 and true all count as 1, so b, c and d are
    // sent, while 2 and 0 keep a and e out.
    const Case cases[] = {
        {"id 7 with a session entry",
         matrixDefinition(7, {{"ps", PlistDictionary{{"a", 1}, {"p", 1}}}}),
         7, 7, {"a", "p", "mx"}, {"a", "p"}, {}},
        {"id 3 is replaced by the built-in matrix",
         matrixDefinition(3, {{"ps", PlistDictionary{{"a", 1}}}}),
         5, 5, defaultSessionWithMx, defaultSession, {}},
        {"no id is replaced by the built-in matrix", PlistDictionary{{"data", PlistValue::Array{}}}, 5, 5,
         defaultSessionWithMx, defaultSession, {}},
        {"id 9 without data: no kind has keys, not even mx", PlistDictionary{{"id", 9}}, 9, 9, {}, {}, {}},
        {"values other than 1 do not send",
         matrixDefinition(8, {{"ps", PlistDictionary{{"a", 2}, {"b", "1"}, {"c", 1.0}, {"d", true}, {"e", 0}}}}),
         8, 8, {"b", "c", "d", "mx"}, {"b", "c", "d"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the library's folder; otherwise create() would load the matrix the previous case
        // saved.
        std::filesystem::remove_all(libraryFile(""));
        auto matrix = CVCrossSelling2AttributesMatrixImp::create();
        auto state = CVCrossSelling2State::create();
        // The state needs the matrix before the reply arrives, because the definition is handed on
        // to this object, which the checks below then question directly.
        state->setAttributesMatrix(matrix);
        EXPECT_EQ(state->receivedServerResponse(matrixReply(c.mx)), 1);

        auto stored = readLibraryFile("matrix.plist");
        ASSERT_TRUE(stored);
        // The file holds the matrix in use, not the one received: a reply with id 3 leaves id 5
        // here.
        EXPECT_EQ(*stored->find("mx")->dictionary()->find("id"), PlistValue(c.storedId));
        if (c.storedId == 5) {
            EXPECT_EQ(*stored, CVCrossSelling2AttributesMatrixImp::defaultMatrix());
        }

        // The id is offered once after a new matrix, so the order of the two calls matters: the
        // first carries "mx", the second does not. For the reply with id 3 the offer is 5, the id
        // of the replacement.
        auto first = state->attributesFromUserSettings({{"l", "de"}});
        EXPECT_EQ(first.find("mx") ? first.find("mx")->integer() : std::nullopt, c.offeredId);
        EXPECT_EQ(matrix->attributeKeysForPingType("ps", first), c.sessionKeys);
        auto second = state->attributesFromUserSettings({{"l", "de"}});
        EXPECT_FALSE(second.contains("mx"));
        EXPECT_EQ(matrix->attributeKeysForPingType("ps", second), c.laterSessionKeys);
        // The built-in matrix has entries for the other kinds too, so otherKindKeys applies only
        // to matrices taken from the server. Passing the first attributes, which carry "mx", shows
        // that a kind without an entry does not send even that key.
        if (c.storedId != 5) {
            for (const char* kind : kMatrixPingKinds) {
                if (std::string(kind) != "ps") {
                    EXPECT_EQ(matrix->attributeKeysForPingType(kind, first), c.otherKindKeys) << kind;
                }
            }
        }

        // A later launch reads the same matrix back.
        auto reloaded = CVCrossSelling2AttributesMatrixImp::create();
        EXPECT_EQ(reloaded->identifier(), PlistValue(c.storedId));
        EXPECT_EQ(reloaded->attributeKeysForPingType("ps", second), c.laterSessionKeys);
    }
}

// Falling back to the built-in matrix in an empty folder writes nothing, but replacing a stored
// one does: the file with id 2 is overwritten during create(), before any reply arrives. Id 6,
// used in the next test, is high enough to be kept.
TEST_F(AttributesMatrixTest, StoredMatrixBelowTheMinimumIsReplacedAndSavedAtLoad) {
    writeLibraryFile("matrix.plist",
                     PlistValue(PlistDictionary{{"mx", PlistDictionary{{"id", 2}, {"data", PlistValue::Array{}}}}}).toXml());
    auto matrix = CVCrossSelling2AttributesMatrixImp::create();
    EXPECT_EQ(matrix->identifier(), PlistValue(5));
    EXPECT_EQ(readLibraryFile("matrix.plist"), CVCrossSelling2AttributesMatrixImp::defaultMatrix());
}

TEST_F(AttributesMatrixTest, UnreadableMatrixFilesReadAsMissing) {
    // The single key "p" makes this matrix easy to tell from the built-in one, whose session list
    // has 14 keys.
    const std::string goodXml =
        PlistValue(PlistDictionary{{"mx", matrixDefinition(6, {{"ps", PlistDictionary{{"p", 1}}}})}}).toXml();
    struct Case {
        const char* name;
        std::string bytes;
        Keys sessionKeys;
    };
    const Keys defaultSession{"a", "ai", "at", "c", "dm", "dt", "g", "i", "k", "l", "lc", "p", "s", "ts"};
    // There are two outcomes. When the file is not a readable dictionary, the built-in matrix
    // takes over and the default session keys return. When the outer dictionary is readable but
    // something inside has the wrong type, the matrix stays in use and sends nothing. The garbage
    // case passes its length of 18 because the bytes contain a zero, which would otherwise end the
    // string early.
    const Case cases[] = {
        {"the good file", goodXml, {"p"}},
        {"truncated", goodXml.substr(0, goodXml.size() / 2), defaultSession},
        {"binary garbage", std::string("bplist00\xff\x00\x13garbage", 18), defaultSession},
        {"an array", PlistValue(PlistValue::Array{PlistValue(1)}).toXml(), defaultSession},
        {"mx is a text", PlistValue(PlistDictionary{{"mx", "x"}}).toXml(), {}},
        {"data is a text", PlistValue(PlistDictionary{{"mx", PlistDictionary{{"id", 6}, {"data", "x"}}}}).toXml(), {}},
        {"a kind is a text",
         PlistValue(PlistDictionary{{"mx", matrixDefinition(6, {{"ps", "x"}})}}).toXml(),
         {}},
        {"empty", "", defaultSession},
    };
    for (const auto& c : cases) {
        // Truncates and rewrites the file, so no case depends on what the one before it left
        // behind.
        writeLibraryFile("matrix.plist", c.bytes);
        auto matrix = CVCrossSelling2AttributesMatrixImp::create();
        EXPECT_EQ(matrix->attributeKeysForPingType("ps", {}), c.sessionKeys) << c.name;
    }
}

TEST_F(AttributesMatrixTest, LocalStorageKeepsTheLastAttributesAndIgnoresBrokenFiles) {
    auto storage = CVCrossSelling2LocalStorageImp::create();
    EXPECT_TRUE(storage->storedAttributes().empty());
    PlistDictionary attributes{{"to", 3600}, {"l", "de"}, {"ou", true}};
    storage->updateWithAttributes(attributes);
    EXPECT_EQ(readLibraryFile("userAttributes.plist"), attributes);
    // A new object has nothing cached, so its answer has to come from the file.
    EXPECT_EQ(CVCrossSelling2LocalStorageImp::create()->storedAttributes(), attributes);

    // The first text breaks off in the middle of a key; the second is a complete property list,
    // but an array where a dictionary is needed. Both read as no attributes.
    for (const std::string& broken : {std::string("<?xml version=\"1.0\"?><plist><dict><key>to"),
                                      PlistValue(PlistValue::Array{PlistValue("x")}).toXml()}) {
        writeLibraryFile("userAttributes.plist", broken);
        EXPECT_TRUE(CVCrossSelling2LocalStorageImp::create()->storedAttributes().empty());
    }
    // The cache answers once read, whatever happens to the file.
    EXPECT_EQ(storage->storedAttributes(), attributes);
}

TEST(CVCrossSelling2DeveloperInfoProviderImp, GivesTheLibraryVersion) {
    // Compares the whole dictionary, so an additional developer setting fails this test just as a
    // changed number does.
    EXPECT_EQ(CVCrossSelling2DeveloperInfoProviderImp::create()->developerSettings(), (PlistDictionary{{"k", 1040501}}));
}
