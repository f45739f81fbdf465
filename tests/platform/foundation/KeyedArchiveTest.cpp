/*
 * Checks that lists of plain values and registered objects survive a keyed archive, and that
 * damaged or foreign input reads as an empty list. One sample list is encoded through an archive
 * with two registered classes. To look inside an archive or damage it, the tests decode its bytes
 * as a property list and read or edit the records; edited ones are encoded again before decodeList
 * sees them. Records refer to each other by index into $objects, starting from the root entry of
 * $top.
 */
#include "platform/foundation/KeyedArchive.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using platform::ArchivedItem;
using platform::ArchivedObject;
using platform::KeyedArchive;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Reading needs the same registrations as writing: an archive without them gives an empty list for
// the same bytes. The second argument lists the superclasses, nearest first, and ends up in the
// class record's $classes.
KeyedArchive pingArchive() {
    KeyedArchive archive;
    archive.registerClass("CVCrossSelling2Ping");
    archive.registerClass("CVCrossSelling2ActionSystem", {"CVCrossSelling2Action", "NSObject"});
    return archive;
}

// A list with every kind of element the library stores: plain values and objects.
std::vector<ArchivedItem> archiveSampleList() {
    // These values sit inside an object's field, so nulls, booleans and empty containers are also
    // tried below the top level of the list.
    PlistDictionary attributes{{"p", "ps"},
                               {"i", PlistValue::Null{}},
                               {"to", -3600},
                               {"ou", true},
                               {"nested", PlistValue::Array{PlistValue(1.5), PlistValue("x"), PlistDictionary{}}}};
    // The layout test counts these ten elements and the class records they lead to, so a new
    // element here may change both numbers there.
    return {
        PlistValue(-42),
        PlistValue(PlistValue::Null{}),
        PlistValue(true),
        PlistValue(0.25),
        PlistValue("Grüße"),
        PlistValue(PlistValue::Data{0, 1, 0xff}),
        PlistValue(PlistValue::Date(std::chrono::seconds(1700000000))),
        ArchivedObject{"CVCrossSelling2Ping", {{"identifier", "ps"}, {"attributes", attributes}}},
        ArchivedObject{"CVCrossSelling2ActionSystem",
                       {{"settings", PlistDictionary{{"id", "a1"}, {"b", PlistValue::Array{}}}},
                        {"timesExecuted", 3},
                        {"alreadyRemindedLater", false}}},
        PlistValue(PlistDictionary{{"k", PlistValue::Array{PlistValue(-1), PlistValue(PlistValue::Null{})}}}),
    };
}

// The decoded archive as a property list, to break it in chosen ways.
PlistDictionary archiveLayout(const std::string& bytes) {
    // The dictionary is returned as a copy, so a test can edit it without touching the bytes it
    // came from.
    auto value = PlistValue::fromBytes(bytes);
    EXPECT_TRUE(value && value->dictionary());
    return *value->dictionary();
}

}  // namespace

TEST(KeyedArchive, ListRoundTripsPlainValuesAndRegisteredClasses) {
    KeyedArchive archive = pingArchive();
    auto list = archiveSampleList();
    std::string bytes = archive.encodeList(list);
    // Compares the elements in order, the objects with their class names and fields.
    EXPECT_EQ(archive.decodeList(bytes), list);
    EXPECT_TRUE(archive.decodeList(archive.encodeList({})).empty());
}

TEST(KeyedArchive, WritesThePlatformLayout) {
    KeyedArchive archive = pingArchive();
    PlistDictionary layout = archiveLayout(archive.encodeList(archiveSampleList()));
    EXPECT_EQ(*layout.find("$archiver"), PlistValue("NSKeyedArchiver"));
    EXPECT_EQ(*layout.find("$version"), PlistValue(100000));
    const auto& objects = *layout.find("$objects")->array();
    // Slot 0 is reserved for "$null", so a reference to index 0 means no object.
    EXPECT_EQ(objects[0], PlistValue("$null"));
    // The root is a reference, not the list itself: its value is an index into $objects, and the
    // record found there holds the elements under NS.objects.
    auto root = layout.find("$top")->dictionary()->find("root")->uid();
    ASSERT_TRUE(root);
    const auto& rootRecord = *objects.at(root->value).dictionary();
    EXPECT_EQ(rootRecord.find("NS.objects")->array()->size(), 10u);

    // Each class has one record with its superclass chain; numbers sit in an object's own record.
    int classRecords = 0;
    // Class records lie among the objects in the same array and are told apart by their $classname
    // key.
    for (const auto& object : objects) {
        const auto* record = object.dictionary();
        if (!record || !record->contains("$classname")) continue;
        ++classRecords;
        if (*record->find("$classname") == PlistValue("CVCrossSelling2ActionSystem")) {
            EXPECT_EQ(*record->find("$classes"), PlistValue(PlistValue::Array{PlistValue("CVCrossSelling2ActionSystem"),
                                                                            PlistValue("CVCrossSelling2Action"),
                                                                            PlistValue("NSObject")}));
        }
        // Fields belong to the object's record, which points to its class through $class; a class
        // record only describes the class.
        if (record->contains("timesExecuted")) ADD_FAILURE() << "a class record holds fields";
    }
    // Objects of one class share its record: the sample has several dictionaries but adds one
    // NSDictionary. Texts, numbers, booleans and data add none.
    EXPECT_EQ(classRecords, 6);  // NSArray, NSNull, NSDate, NSDictionary and the two registered classes
    bool inlineCounter = false;
    // The field must hold the number 3 itself; a reference to a 3 elsewhere in $objects would not
    // compare equal.
    for (const auto& object : objects)
        if (const auto* record = object.dictionary(); record && record->find("timesExecuted"))
            inlineCounter = *record->find("timesExecuted") == PlistValue(3);
    EXPECT_TRUE(inlineCounter);
}

TEST(KeyedArchive, TruncatedArchivesReadAsAnEmptyList) {
    KeyedArchive archive = pingArchive();
    std::string bytes = archive.encodeList(archiveSampleList());
    // Starts at 0, so empty input is covered, and stops one byte short of the whole archive, which
    // would read normally.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_TRUE(archive.decodeList(std::string_view(bytes).substr(0, length)).empty()) << "cut at " << length;
    // Every single byte changed: a list may come back (the byte was a spare one) but nothing crashes.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each round starts from a fresh copy, so exactly one byte differs. XOR with a nonzero
        // value changes the byte whatever it was.
        std::string broken = bytes;
        broken[i] = static_cast<char>(broken[i] ^ 0x5a);
        (void)archive.decodeList(broken);
    }
}

TEST(KeyedArchive, CorruptOrForeignArchivesReadAsAnEmptyList) {
    KeyedArchive archive = pingArchive();
    const std::string good = archive.encodeList(archiveSampleList());
    // Goes through $top, so it works only on a layout whose $top and root are still intact.
    auto rootIndex = [](PlistDictionary& layout) { return layout.find("$top")->dictionary()->find("root")->uid()->value; };
    // Returns a reference, so that edits made through it change the layout itself.
    auto objectsOf = [](PlistDictionary& layout) -> PlistValue::Array& { return *layout.find("$objects")->array(); };
    // Finds the record of the named class and returns the index of the first object using it.
    auto firstOfClass = [](PlistValue::Array& objects, const std::string& name) -> std::size_t {
        // Two searches: c finds the class record by name, then i finds the first object whose
        // $class refers to index c. With the class record at index 5, that is the first object
        // whose $class is Uid 5.
        for (std::size_t c = 0; c < objects.size(); ++c) {
            const auto* record = objects[c].dictionary();
            if (!record || !record->contains("$classname") || *record->find("$classname") != PlistValue(name)) continue;
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (const auto* o = objects[i].dictionary(); o && o->find("$class") && o->find("$class")->uid() &&
                                                             o->find("$class")->uid()->value == c)
                    return i;
        }
        // The failure is recorded here; the 0 only gives the caller an index that exists.
        ADD_FAILURE() << "no object of " << name;
        return 0;
    };

    struct Case {
        const char* name;
        std::function<void(PlistDictionary&)> breakIt;
    };
    const Case cases[] = {
        {"another archiver", [](PlistDictionary& l) { l.set("$archiver", "SomethingElse"); }},
        {"no $top", [](PlistDictionary& l) { l.erase("$top"); }},
        {"root out of range", [](PlistDictionary& l) { l.find("$top")->dictionary()->set("root", PlistValue::Uid{9999}); }},
        {"root is a text", [&](PlistDictionary& l) { objectsOf(l)[rootIndex(l)] = PlistValue("x"); }},
        {"root is a dictionary object",
         [&](PlistDictionary& l) {
             // Points the root's $class at the NSDictionary record by copying the reference from a
             // real dictionary object. The root keeps its NS.objects, so only its class is wrong
             // for a list.
             objectsOf(l)[rootIndex(l)].dictionary()->set("$class",
                                                          objectsOf(l)[firstOfClass(objectsOf(l), "NSDictionary")]
                                                              .dictionary()
                                                              ->find("$class")
                                                              ->uid()
                                                              .value());
         }},
        {"list refers to itself",
         [&](PlistDictionary& l) {
             // The index is taken before the edit, then becomes the list's only element. A decoder
             // that followed it blindly would never reach an end.
             auto root = rootIndex(l);
             objectsOf(l)[root].dictionary()->set("NS.objects", PlistValue::Array{PlistValue(PlistValue::Uid{root})});
         }},
        {"element reference out of range",
         [&](PlistDictionary& l) {
             objectsOf(l)[rootIndex(l)].dictionary()->set("NS.objects", PlistValue::Array{PlistValue::Uid{12345}});
         }},
        {"dictionary with more keys than values",
         [&](PlistDictionary& l) {
             // The added key refers to slot 0, which exists, so the unequal lengths of keys and
             // values are the only thing wrong.
             auto& dict = *objectsOf(l)[firstOfClass(objectsOf(l), "NSDictionary")].dictionary();
             dict.find("NS.keys")->array()->push_back(PlistValue::Uid{0});
         }},
        {"class record without a name",
         [&](PlistDictionary& l) {
             // Strips every class record, so each $class still leads to a record, but to one that
             // names no class.
             for (auto& o : objectsOf(l))
                 if (auto* d = o.dictionary(); d && d->contains("$classname")) d->erase("$classname");
         }},
    };
    for (const auto& c : cases) {
        // Decoded anew for each case, so that damage does not add up from one case to the next.
        PlistDictionary layout = archiveLayout(good);
        c.breakIt(layout);
        // The layout is written as a well-formed binary property list, so the refusal has to come
        // from the archive's structure and not from unreadable bytes.
        EXPECT_TRUE(archive.decodeList(PlistValue(layout).toBinary()).empty()) << c.name;
    }

    // An archive holding a class the reader did not register.
    KeyedArchive plain;
    // One unknown class empties the whole result: the plain values beside the objects are not
    // returned either.
    EXPECT_TRUE(plain.decodeList(good).empty());
    EXPECT_TRUE(archive.decodeList("not a property list").empty());
    // A valid property list, but with an array at the top where an archive has a dictionary.
    EXPECT_TRUE(archive.decodeList(PlistValue(PlistValue::Array{}).toBinary()).empty());
}

TEST(KeyedArchive, FilesAreWrittenWholeAndUnreadableOnesReadAsEmpty) {
    testsupport::TempDir dir("keyed-archive");
    KeyedArchive archive = pingArchive();
    auto path = dir.path() / "pendingPings.plist";
    // Nothing has been written yet, so this is the missing file case.
    EXPECT_TRUE(archive.readListFile(path).empty());
    ASSERT_TRUE(archive.writeListFile(path, archiveSampleList()));
    EXPECT_EQ(archive.readListFile(path), archiveSampleList());
    // Replaces the good archive with XML that breaks off after a key. The temporary stream closes
    // at the end of the statement, so the bytes are in the file before the next read.
    std::ofstream(path, std::ios::trunc) << "<?xml version=\"1.0\"?><plist><dict><key>$archiver</key>";
    EXPECT_TRUE(archive.readListFile(path).empty());
}
