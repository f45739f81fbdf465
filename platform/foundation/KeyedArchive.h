#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/PlistValue.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// An instance of a registered class inside a keyed archive: its class name and the plain values
// it keeps under its keys.
struct ArchivedObject {
    std::string className;
    PlistDictionary fields;
    bool operator==(const ArchivedObject&) const = default;
};

// One element of an archived list: a plain value or an object of a registered class.
using ArchivedItem = std::variant<PlistValue, ArchivedObject>;

// Lists in the platform's keyed-archiver layout, as a binary property list: "$archiver",
// "$version", "$top" {"root": reference}, "$objects" (index 0 is "$null"), with arrays,
// dictionaries, the null value, data and dates as objects with class records, texts as plain
// objects, and numbers and booleans stored in place.
//
// Reading checks every reference and the shape of every record: an archive that is truncated,
// corrupt, not of a list, or holds a class that was not registered reads as an empty list.
// Threads: register classes before sharing the archive; encoding and decoding are then const and
// may run on any thread.
class KeyedArchive {
public:
    // A class the archive may hold, with its superclasses as written in its class record.
    void registerClass(std::string name, std::vector<std::string> superclasses = {"NSObject"});
    bool isRegistered(std::string_view name) const;

    std::string encodeList(const std::vector<ArchivedItem>& items) const;
    std::vector<ArchivedItem> decodeList(std::string_view bytes) const;

    // A missing or unreadable file reads as an empty list.
    std::vector<ArchivedItem> readListFile(const std::filesystem::path& path) const;
    // Written atomically; the folder must exist.
    bool writeListFile(const std::filesystem::path& path, const std::vector<ArchivedItem>& items,
                       Error* error = nullptr) const;

private:
    struct ClassRecord {
        std::string name;
        std::vector<std::string> superclasses;
    };
    std::vector<ClassRecord> m_classes;
};

}  // namespace platform
