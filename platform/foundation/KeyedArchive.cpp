/*
 * Turns a list of plain values and registered-class objects into a binary keyed archive and back.
 * An archive is one flat object table whose entries point at each other by index. Encoder fills
 * the table depth first, starting from an empty root list that encodeList completes at the end.
 * Decoder follows references from the root, rebuilds nested values and throws Corrupt at the first
 * mismatch, which decodeList turns into an empty list. The registered classes serve both
 * directions: they supply superclass names when writing and decide which records become objects
 * when reading.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <map>

namespace platform {

namespace {

constexpr char kArchiver[] = "NSKeyedArchiver";
// Written into each archive; decodeList does not check it.
constexpr int64_t kVersion = 100000;
// Seconds from 1970 to the archive's date reference, 2001-01-01.
constexpr double kReferenceDateSeconds = 978307200.0;
// Nesting and work bounds for reading: a corrupt archive may nest deeply or share one list
// everywhere, which would otherwise recurse without end or fan out.
constexpr int kMaxDepth = 64;
// Counted over one whole decodeList call, not per element: 1048576 decode calls.
constexpr std::size_t kMaxVisits = 1u << 20;

// Thrown by Decoder and caught in decodeList, so one bad record discards the whole list instead of
// returning part of it.
struct Corrupt {};

using Uid = PlistValue::Uid;

// Builds the object table of one archive. Its encoding methods return an index into the table,
// which callers wrap in a Uid. Indexes are kept rather than pointers because encoding a child
// appends to the table and may move its storage.
class Encoder {
public:
    explicit Encoder(const std::map<std::string, std::vector<std::string>, std::less<>>& classes) : m_classes(classes) {
        // Takes index 0, so a reference of 0 can stand for null and real entries start at 1.
        m_objects.emplace_back("$null");
    }

    // The object's slot is reserved before its fields are encoded, so it comes ahead of them in
    // the table. The class name is not checked here: with a name that is neither registered nor
    // built in, the archive is still written, but decodeList then returns an empty list.
    uint64_t item(const ArchivedItem& item) {
        if (const auto* value = std::get_if<PlistValue>(&item)) return encode(*value);
        const auto& object = std::get<ArchivedObject>(item);
        uint64_t index = reserve();
        PlistDictionary record;
        for (const auto& [key, value] : object.fields) {
            if (key.empty() || key.front() == '$') continue;  // reserved for the layout
            switch (value.type()) {
            case PlistValue::Type::Boolean:
            case PlistValue::Type::Integer:
            case PlistValue::Type::Real:
                record.set(key, value);  // scalars sit in the record itself
                break;
            default:
                // Everything else gets a table entry of its own; Decoder refuses an array or
                // dictionary placed directly in an object's record.
                record.set(key, Uid{encode(value)});
            }
        }
        record.set("$class", Uid{classRecord(object.className)});
        // Encoding the fields and the class record may have moved the table, so the slot is looked
        // up by index only now.
        m_objects[index] = PlistValue(std::move(record));
        return index;
    }

    // Recurses into arrays and dictionaries without a depth check, while Decoder refuses values
    // nested deeper than kMaxDepth. Equal values are not shared: each occurrence gets a new entry,
    // and only class records are reused.
    uint64_t encode(const PlistValue& value) {
        using Type = PlistValue::Type;
        switch (value.type()) {
        case Type::Null:
            return object({{"$class", Uid{classRecord("NSNull")}}});
        case Type::Uid:
            // Index 0 holds "$null", so such a value reads back as null.
            return 0;  // a reference has no meaning as a value
        case Type::Date: {
            double seconds = std::chrono::duration<double>(value.date()->time_since_epoch()).count();
            // The archive counts from 2001: a date 978307201 seconds after 1970 is stored as 1.0.
            return object({{"NS.time", seconds - kReferenceDateSeconds}, {"$class", Uid{classRecord("NSDate")}}});
        }
        case Type::Array: {
            uint64_t index = reserve();
            PlistValue::Array refs;
            for (const auto& element : *value.array()) refs.emplace_back(Uid{encode(element)});
            // The right side of the assignment is evaluated first, so a class record appended
            // there cannot invalidate the slot on the left.
            m_objects[index] = PlistDictionary{{"NS.objects", std::move(refs)}, {"$class", Uid{classRecord("NSArray")}}};
            return index;
        }
        case Type::Dictionary: {
            uint64_t index = reserve();
            PlistValue::Array keys;
            PlistValue::Array refs;
            // Both lists grow together, so the key at position i belongs to the object at position
            // i; Decoder pairs them the same way.
            for (const auto& [key, element] : *value.dictionary()) {
                keys.emplace_back(Uid{encode(PlistValue(key))});
                refs.emplace_back(Uid{encode(element)});
            }
            m_objects[index] = PlistDictionary{
                {"NS.keys", std::move(keys)}, {"NS.objects", std::move(refs)}, {"$class", Uid{classRecord("NSDictionary")}}};
            return index;
        }
        default:
            m_objects.push_back(value);  // texts, numbers, booleans and data are stored as they are
            return m_objects.size() - 1;
        }
    }

    // Empties the encoder, so it comes after the last encode or item call.
    PlistValue::Array takeObjects() { return std::move(m_objects); }

private:
    // Appends a placeholder and returns its index; the caller must overwrite it once the children
    // are encoded.
    uint64_t reserve() {
        m_objects.emplace_back();
        return m_objects.size() - 1;
    }
    uint64_t object(PlistDictionary record) {
        m_objects.emplace_back(std::move(record));
        return m_objects.size() - 1;
    }
    // Returns the index of the class record for this name, adding it on first use. The "$classes"
    // list starts with the class itself, followed by its superclasses, or by NSObject alone when
    // the name is not in the map.
    uint64_t classRecord(const std::string& name) {
        if (auto it = m_records.find(name); it != m_records.end()) return it->second;
        PlistValue::Array classes{PlistValue(name)};
        if (auto it = m_classes.find(name); it != m_classes.end())
            for (const auto& super : it->second) classes.emplace_back(super);
        else
            classes.emplace_back("NSObject");
        uint64_t index = object({{"$classname", name}, {"$classes", std::move(classes)}});
        m_records.emplace(name, index);
        return index;
    }

    // Borrowed from encodeList, whose map must outlive the encoder.
    const std::map<std::string, std::vector<std::string>, std::less<>>& m_classes;
    PlistValue::Array m_objects;
    std::map<std::string, uint64_t> m_records;
};

// Reads one object table. It holds references to the table and the archive, so both must outlive
// it, and the visit count makes each instance good for one reading.
class Decoder {
public:
    Decoder(const PlistValue::Array& objects, const KeyedArchive& archive) : m_objects(objects), m_archive(archive) {}

    // The root must be an array record. Its direct elements go through item, the one place where a
    // registered object is accepted; deeper down decode takes plain values only.
    std::vector<ArchivedItem> list(uint64_t root) {
        auto [record, className] = classed(root);
        if (className != "NSArray" && className != "NSMutableArray") throw Corrupt{};
        std::vector<ArchivedItem> items;
        for (uint64_t ref : refs(*record, "NS.objects")) items.push_back(item(ref));
        return items;
    }

private:
    ArchivedItem item(uint64_t ref) {
        const PlistValue& raw = at(ref);
        if (const auto* record = raw.dictionary()) {
            // A dictionary entry must carry a valid class record; one without it throws here,
            // before any field is read.
            auto [fields, className] = classed(ref);
            if (m_archive.isRegistered(className)) {
                ArchivedObject object{std::string(className), {}};
                for (const auto& [key, value] : *record) {
                    if (!key.empty() && key.front() == '$') continue;
                    // Fields start at depth 1, since the object around them counts as depth 0.
                    if (auto uid = value.uid())
                        object.fields.set(key, decode(uid->value, 1));
                    else if (value.array() || value.dictionary())
                        throw Corrupt{};
                    else
                        object.fields.set(key, value);
                }
                return object;
            }
        }
        return decode(ref, 0);
    }

    PlistValue decode(uint64_t ref, int depth) {
        // The depth limit ends a list that contains itself. The visit limit ends fan-out: if each
        // array holds the next one ten times, depths 0 to 6 already ask for 1111111 calls, more
        // than the 1048576 allowed.
        if (depth > kMaxDepth || ++m_visits > kMaxVisits) throw Corrupt{};
        if (ref == 0) return PlistValue::Null{};
        const PlistValue& raw = at(ref);
        switch (raw.type()) {
        case PlistValue::Type::Boolean:
        case PlistValue::Type::Integer:
        case PlistValue::Type::Real:
        case PlistValue::Type::String:
        case PlistValue::Type::Data:
            return raw;
        case PlistValue::Type::Dictionary:
            break;
        default:
            // Arrays and dates are expected as records with a class, so a bare one in the table is
            // refused, as is a bare reference.
            throw Corrupt{};
        }
        auto [record, className] = classed(ref);
        if (className == "NSArray" || className == "NSMutableArray") {
            PlistValue::Array array;
            for (uint64_t element : refs(*record, "NS.objects")) array.push_back(decode(element, depth + 1));
            return array;
        }
        if (className == "NSDictionary" || className == "NSMutableDictionary") {
            auto keys = refs(*record, "NS.keys");
            auto values = refs(*record, "NS.objects");
            // Keys and values are matched by position, so lists of different lengths cannot be
            // paired.
            if (keys.size() != values.size()) throw Corrupt{};
            PlistDictionary dictionary;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                PlistValue key = decode(keys[i], depth + 1);
                // The key is itself a reference and could lead to a number or a list; only text
                // can name an entry.
                if (!key.string()) throw Corrupt{};
                dictionary.set(*key.string(), decode(values[i], depth + 1));
            }
            return dictionary;
        }
        if (className == "NSNull") return PlistValue::Null{};
        if (className == "NSDate") {
            const PlistValue* time = record->find("NS.time");
            // A whole number of seconds may be stored as an integer, so both number types are
            // accepted.
            auto seconds = time && time->real() ? time->real() : time && time->integer() ? std::optional<double>(double(*time->integer())) : std::nullopt;
            // The range test is negated so that NaN, for which no comparison holds, is refused
            // too.
            if (!seconds || !(*seconds > -1e12 && *seconds < 1e12)) throw Corrupt{};
            return PlistValue::Date(std::chrono::duration_cast<PlistValue::Date::duration>(
                std::chrono::duration<double>(*seconds + kReferenceDateSeconds)));
        }
        // Encoder stores texts as bare entries; the record form is accepted as well, and likewise
        // for data below.
        if (className == "NSString" || className == "NSMutableString") {
            const PlistValue* text = record->find("NS.string");
            if (!text || !text->string()) throw Corrupt{};
            return *text;
        }
        if (className == "NSData" || className == "NSMutableData") {
            const PlistValue* bytes = record->find("NS.bytes");
            if (!bytes || !bytes->data()) throw Corrupt{};
            return *bytes;
        }
        throw Corrupt{};  // an object of a class this archive does not take, where a value belongs
    }

    // Each table lookup goes through this bounds check, because references come straight from the
    // input.
    const PlistValue& at(uint64_t ref) const {
        if (ref >= m_objects.size()) throw Corrupt{};
        return m_objects[ref];
    }

    // The record at ref and the name in its class record.
    std::pair<const PlistDictionary*, std::string_view> classed(uint64_t ref) const {
        // The returned pointer and name point into the table, so they last only as long as the
        // parsed archive.
        const PlistDictionary* record = at(ref).dictionary();
        if (!record) throw Corrupt{};
        const PlistValue* classRef = record->find("$class");
        if (!classRef || !classRef->uid()) throw Corrupt{};
        const PlistDictionary* classRecord = at(classRef->uid()->value).dictionary();
        const PlistValue* name = classRecord ? classRecord->find("$classname") : nullptr;
        if (!name || !name->string()) throw Corrupt{};
        return {record, *name->string()};
    }

    // Collects the indexes under key. An element that is not a reference throws, but the indexes
    // themselves are checked only when followed.
    static std::vector<uint64_t> refs(const PlistDictionary& record, std::string_view key) {
        const PlistValue* list = record.find(key);
        if (!list || !list->array()) throw Corrupt{};
        std::vector<uint64_t> out;
        for (const auto& element : *list->array()) {
            auto uid = element.uid();
            if (!uid) throw Corrupt{};
            out.push_back(uid->value);
        }
        return out;
    }

    const PlistValue::Array& m_objects;
    const KeyedArchive& m_archive;
    std::size_t m_visits = 0;
};

// Names that decode handles itself. registerClass refuses them because item asks isRegistered
// first, and a registered NSArray would turn list elements into objects.
bool isBuiltIn(std::string_view name) {
    static constexpr std::string_view kBuiltIn[] = {"NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary",
                                                    "NSNull", "NSDate", "NSString", "NSMutableString", "NSData",
                                                    "NSMutableData"};
    return std::find(std::begin(kBuiltIn), std::end(kBuiltIn), name) != std::end(kBuiltIn);
}

}  // namespace

void KeyedArchive::registerClass(std::string name, std::vector<std::string> superclasses) {
    // Refused names are ignored silently, and for a repeated name the first registration keeps its
    // superclasses.
    if (name.empty() || isBuiltIn(name) || isRegistered(name)) return;
    m_classes.push_back({std::move(name), std::move(superclasses)});
}

bool KeyedArchive::isRegistered(std::string_view name) const {
    return std::any_of(m_classes.begin(), m_classes.end(), [&](const ClassRecord& c) { return c.name == name; });
}

std::string KeyedArchive::encodeList(const std::vector<ArchivedItem>& items) const {
    std::map<std::string, std::vector<std::string>, std::less<>> classes{
        {"NSArray", {"NSObject"}}, {"NSDictionary", {"NSObject"}}, {"NSNull", {"NSObject"}}, {"NSDate", {"NSObject"}}};
    // Cannot replace the four entries above, since registerClass refuses built-in names.
    for (const auto& c : m_classes) classes[c.name] = c.superclasses;
    Encoder encoder(classes);
    // The list is an array value whose elements may be objects.
    uint64_t root = encoder.encode(PlistValue(PlistValue::Array{}));
    PlistValue::Array refs;
    for (const auto& element : items) refs.emplace_back(Uid{encoder.item(element)});
    PlistValue::Array objects = encoder.takeObjects();
    // The root was encoded empty, so its references are filled in last. For a list of one text,
    // index 0 is "$null", 1 the root, 2 the NSArray class record and 3 the text, and "NS.objects"
    // becomes [3].
    objects[root].dictionary()->set("NS.objects", std::move(refs));
    PlistDictionary top{{"root", Uid{root}}};
    PlistDictionary archive{{"$version", kVersion},
                            {"$archiver", kArchiver},
                            {"$top", std::move(top)},
                            {"$objects", std::move(objects)}};
    return PlistValue(std::move(archive)).toBinary();
}

// The result does not tell an empty list from an archive that could not be read.
std::vector<ArchivedItem> KeyedArchive::decodeList(std::string_view bytes) const {
    auto parsed = PlistValue::fromBytes(bytes);
    const PlistDictionary* archive = parsed ? parsed->dictionary() : nullptr;
    if (!archive) return {};
    const PlistValue* archiver = archive->find("$archiver");
    const PlistValue* top = archive->find("$top");
    const PlistValue* objects = archive->find("$objects");
    if (!archiver || !archiver->string() || *archiver->string() != kArchiver || !top || !top->dictionary() || !objects ||
        !objects->array())
        return {};
    const PlistValue* root = top->dictionary()->find("root");
    if (!root || !root->uid()) return {};
    try {
        return Decoder(*objects->array(), *this).list(root->uid()->value);
    } catch (const Corrupt&) {
        return {};
    }
}

std::vector<ArchivedItem> KeyedArchive::readListFile(const std::filesystem::path& path) const {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    if (size > PlistValue::kMaxFileSize) {
        Log::warning("KeyedArchive: %s is too large to read", path.c_str());
        return {};
    }
    // The limit is passed again because the file may have grown since its size was taken.
    auto bytes = platform::readFile(path, PlistValue::kMaxFileSize);
    if (!bytes) return {};
    return decodeList(*bytes);
}

bool KeyedArchive::writeListFile(const std::filesystem::path& path, const std::vector<ArchivedItem>& items,
                                 Error* error) const {
    return writeFileAtomically(path, encodeList(items), 0600, error);
}

}  // namespace platform
