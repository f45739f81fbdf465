/*
 * Checks that property list values survive their XML and binary forms with kind, value and key
 * order intact, and that unreadable input gives no value. One sample with every storable kind is
 * the basis for the round trips, for most of the damaged inputs and for the file test. Nulls are
 * tested apart, because they have no written form. Dictionary equality ignores order, so wherever
 * order matters the keys are compared as a separate list.
 */
#include "platform/foundation/PlistValue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

using platform::PlistDictionary;
using platform::PlistValue;
using namespace std::chrono_literals;

namespace {

// Takes seconds since 1970 and adds the microseconds, also for dates before the reference date:
// 978307100 and 500000 give half a second after 978307100.
PlistValue::Date dateAt(int64_t unixSeconds, int64_t micros = 0) {
    return PlistValue::Date(std::chrono::seconds(unixSeconds) + std::chrono::microseconds(micros));
}

// One value of every kind, nested, with keys in a deliberately unsorted order.
PlistValue everyKind() {
    // Sorting would put "alpha" first, so a form that sorts its keys is noticed.
    PlistDictionary inner{{"zeta", PlistValue(1)}, {"alpha", PlistValue(2)}};
    return PlistValue(PlistDictionary{
        {"true", PlistValue(true)},
        {"false", PlistValue(false)},
        {"zero", PlistValue(0)},
        {"negative", PlistValue(-42)},
        {"int64 min", PlistValue(std::numeric_limits<int64_t>::min())},
        {"int64 max", PlistValue(std::numeric_limits<int64_t>::max())},
        {"uint32 max", PlistValue(uint32_t{4294967295u})},
        {"real", PlistValue(0.1)},
        {"float", PlistValue(0.7f)},
        {"negative real", PlistValue(-1e-300)},
        {"text", PlistValue("Grüße <&> \"quoted\"")},
        {"empty text", PlistValue("")},
        {"data", PlistValue(PlistValue::Data{0, 1, 0xff, 0, 0x7f})},
        {"date", PlistValue(dateAt(1700000000))},
        {"old date", PlistValue(dateAt(946684800))},  // before the 2001 reference date
        {"uid", PlistValue(PlistValue::Uid{7})},
        {"array", PlistValue(PlistValue::Array{PlistValue(1), PlistValue("two"), PlistValue(PlistValue::Array{})})},
        {"dict", PlistValue(inner)},
        {"empty dict", PlistValue(PlistDictionary{})},
    });
}

// Lists the keys in stored order. The value must be a dictionary, as the pointer is used
// unchecked.
std::vector<std::string> keysOf(const PlistValue& value) {
    std::vector<std::string> keys;
    for (const auto& entry : *value.dictionary()) keys.push_back(entry.first);
    return keys;
}

}  // namespace

TEST(PlistValue, EveryKindRoundTripsThroughXmlAndBinaryWithTypesAndKeyOrder) {
    const PlistValue original = everyKind();
    struct Form {
        const char* name;
        std::string bytes;
    };
    // fromBytes is not told which form it gets, so it has to recognise both from the bytes.
    for (const Form& form : {Form{"xml", original.toXml()}, Form{"binary", original.toBinary()}}) {
        SCOPED_TRACE(form.name);
        ASSERT_FALSE(form.bytes.empty());
        auto back = PlistValue::fromBytes(form.bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original);
        EXPECT_EQ(keysOf(*back), keysOf(original));
        const PlistDictionary& dict = *back->dictionary();
        EXPECT_EQ(dict.find("negative")->integer(), -42);
        // 4294967295 does not fit a signed 32-bit number but does fit the 64-bit one used here, so
        // narrowing it gives the same value back.
        EXPECT_EQ(static_cast<uint32_t>(*dict.find("uint32 max")->integer()), 4294967295u);
        // 0.7f is widened for storage; the wider number is not 0.7 exactly, but narrowing it
        // returns the same float.
        EXPECT_EQ(static_cast<float>(*dict.find("float")->real()), 0.7f);
        EXPECT_EQ(dict.find("true")->boolean(), true);  // a boolean, not the number 1
        EXPECT_FALSE(dict.find("true")->integer());
        EXPECT_EQ(keysOf(*dict.find("dict")), (std::vector<std::string>{"zeta", "alpha"}));
    }
    EXPECT_NE(original.toXml().find("<integer>-42</integer>"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(original.toBinary().rfind("bplist00", 0), 0u);
}

TEST(PlistValue, BinaryDatesKeepMicrosecondsOnBothSidesOfTheReferenceDate) {
    // The reference date, the start of 2001 in UTC, is 978307200 in Unix seconds. The second date
    // lies 99.5 s before it and is stored as a negative number; the third lies 100.125 s after it.
    for (auto date : {dateAt(1700000000, 250000), dateAt(978307100, 500000), dateAt(978307300, 125000)}) {
        auto back = PlistValue::fromBinary(PlistValue(date).toBinary());
        ASSERT_TRUE(back && back->date());
        // The cast cuts toward zero, so a difference below one millisecond in either direction
        // counts as 0.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*back->date() - date).count(), 0);
    }
}

TEST(PlistValue, NullsHaveNoFormAndAreLeftOut) {
    EXPECT_TRUE(PlistValue().toXml().empty());
    EXPECT_TRUE(PlistValue().toBinary().empty());
    // A null in a dictionary takes its key with it, and one in an array leaves no gap: the 1 moves
    // from index 1 to index 0.
    PlistValue withNulls(PlistDictionary{{"a", PlistValue()}, {"b", PlistValue(PlistValue::Array{PlistValue(), PlistValue(1)})}});
    auto back = PlistValue::fromXml(withNulls.toXml());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, PlistValue(PlistDictionary{{"b", PlistValue(PlistValue::Array{PlistValue(1)})}}));
}

TEST(PlistValue, CorruptInputReadsAsNothing) {
    const std::string xml = everyKind().toXml();
    const std::string binary = everyKind().toBinary();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A binary property list ends in a 32-byte trailer that says where its tables are. Both
    // trailer cases swap it for as many other bytes, so the length stays right and only the
    // trailer's content is bad.
    const Case cases[] = {
        {"empty", ""},
        {"text", "not a property list"},
        {"xml cut in half", xml.substr(0, xml.size() / 2)},
        {"xml without its last tags", xml.substr(0, xml.rfind("</dict>"))},
        {"unbalanced tags", "<plist version=\"1.0\"><dict><key>a</key><array></dict></plist>"},
        {"binary header only", "bplist00"},
        {"binary cut in half", binary.substr(0, binary.size() / 2)},
        {"binary with its trailer zeroed", binary.substr(0, binary.size() - 32) + std::string(32, '\0')},
        {"binary with its trailer filled", binary.substr(0, binary.size() - 32) + std::string(32, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PlistValue::fromBytes(c.bytes));
    }
}

TEST(PlistValue, FilesThatAreMissingUnreadableOrCorruptReadAsNothing) {
    testsupport::TempDir dir("plist");
    EXPECT_FALSE(PlistValue::readFile(dir.path() / "missing.plist"));
    EXPECT_FALSE(PlistValue::readFile(dir.path()));  // a folder
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before readFile opens it.
    std::ofstream(dir.file("corrupt.plist")) << "<?xml version=\"1.0\"?><plist><dict><key>a";
    EXPECT_FALSE(PlistValue::readFile(dir.path() / "corrupt.plist"));
    std::ofstream(dir.file("good.plist"), std::ios::binary) << everyKind().toBinary();
    auto good = PlistValue::readFile(dir.path() / "good.plist");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, everyKind());
}

TEST(PlistDictionary, SetReplacesInPlaceAndEraseKeepsTheOrderOfTheRest) {
    // The order goes from b, a, c to b, a, c, d: "a" keeps its place when set again and the new
    // "d" goes last. Erasing "b" then leaves a, c, d.
    PlistDictionary dict{{"b", PlistValue(1)}, {"a", PlistValue(2)}, {"c", PlistValue(3)}};
    dict.set("a", PlistValue("two"));
    dict.set("d", PlistValue(4));
    EXPECT_TRUE(dict.erase("b"));
    // Erasing a key that is no longer there changes nothing and says so with false.
    EXPECT_FALSE(dict.erase("b"));
    std::vector<std::string> keys;
    for (const auto& entry : dict) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(*dict.find("a")->string(), "two");
    // Equality ignores order.
    EXPECT_EQ(dict, (PlistDictionary{{"d", PlistValue(4)}, {"c", PlistValue(3)}, {"a", PlistValue("two")}}));
}

TEST(PlistValue, BinaryTextsWithANulReadAsNothingInsteadOfEndingTheProcess) {
    // A damaged key or value: libplist would stop the process on the key.
    for (const char* where : {"keyAB", "valXY"}) {
        // The texts are plain ASCII, which the binary form stores byte for byte, so they can be
        // found in the output.
        std::string bytes = PlistValue(PlistDictionary{{"keyAB", PlistValue("valXY")}, {"n", PlistValue(1)}}).toBinary();
        auto at = bytes.find(where);
        ASSERT_NE(at, std::string::npos);
        // Overwrites the fourth character, the A or the X. The stored length still says 5, so the
        // structure stays intact and only the text holds a NUL.
        bytes[at + 3] = '\0';
        EXPECT_FALSE(PlistValue::fromBinary(bytes)) << where;
        EXPECT_FALSE(PlistValue::fromBytes(bytes)) << where;
    }
    // Long (extended length) and UTF-16 texts are checked too.
    std::string longKey(40, 'k');
    // A length of 15 or more no longer fits the marker byte, so the 40-character key has its
    // length written separately. "Grüße" is not ASCII and is stored as UTF-16.
    std::string bytes = PlistValue(PlistDictionary{{longKey, PlistValue(1)}, {"Grüße", PlistValue(2)}}).toBinary();
    std::string damaged = bytes;
    damaged[damaged.find(longKey) + 20] = '\0';
    EXPECT_FALSE(PlistValue::fromBinary(damaged));
    // The undamaged bytes must still read: in UTF-16 the letter G is the bytes 00 47, so a check
    // for single zero bytes would wrongly refuse this key.
    EXPECT_TRUE(PlistValue::fromBinary(bytes));
}
