/*
 * Converts property-list values to and from libplist's node trees. Reading parses bytes into a
 * tree, copies it recursively into independent values with fromNode and frees the tree; writing
 * builds a tree with toNode, serializes it and copies the result out of libplist's buffer. Input
 * that does not parse gives an empty optional. Binary input is scanned for texts holding a NUL
 * before the parser sees it. Dictionaries keep their entries in a vector with unique keys, which
 * equality relies on.
 */
#include "platform/foundation/PlistValue.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {

// PlistDictionary ---------------------------------------------------------------------------------

PlistDictionary::PlistDictionary(std::initializer_list<Entry> entries) {
    // Going through set keeps keys unique: a repeated key keeps its first position and takes the
    // last value.
    for (const auto& entry : entries) set(entry.first, entry.second);
}

// The pointer refers into the vector, so it holds only until an entry is appended or erased.
const PlistValue* PlistDictionary::find(std::string_view key) const {
    for (const auto& entry : m_entries)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

PlistValue* PlistDictionary::find(std::string_view key) {
    for (auto& entry : m_entries)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

void PlistDictionary::set(std::string key, PlistValue value) {
    if (PlistValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

bool PlistDictionary::erase(std::string_view key) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it == m_entries.end()) return false;
    // Later entries move up one place, so the remaining keys keep their order.
    m_entries.erase(it);
    return true;
}

bool PlistDictionary::operator==(const PlistDictionary& other) const {
    // Keys are unique, so with equal sizes it is enough to look up each of our keys on the other
    // side.
    if (size() != other.size()) return false;
    for (const auto& [key, value] : m_entries) {
        const PlistValue* theirs = other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

// PlistValue accessors ----------------------------------------------------------------------------

std::optional<bool> PlistValue::boolean() const {
    if (auto* v = std::get_if<bool>(&m_value)) return *v;
    return std::nullopt;
}

std::optional<int64_t> PlistValue::integer() const {
    if (auto* v = std::get_if<int64_t>(&m_value)) return *v;
    return std::nullopt;
}

std::optional<double> PlistValue::real() const {
    if (auto* v = std::get_if<double>(&m_value)) return *v;
    return std::nullopt;
}

std::optional<PlistValue::Date> PlistValue::date() const {
    if (auto* v = std::get_if<Date>(&m_value)) return *v;
    return std::nullopt;
}

std::optional<PlistValue::Uid> PlistValue::uid() const {
    if (auto* v = std::get_if<Uid>(&m_value)) return *v;
    return std::nullopt;
}

// libplist conversion ----------------------------------------------------------------------------

namespace {

// plist_free releases a node with all its children, so a Node may hold only the root of a tree,
// not an item borrowed from a container.
struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr int64_t kReferenceDateMicros = 978307200LL * 1000000;

// Builds a new tree that the caller must free. A null result stands for a Null value; the
// container cases test for it and skip the item. Appended children belong to their container from
// then on.
plist_t toNode(const PlistValue& value) {
    using Type = PlistValue::Type;
    // type() is the variant's index cast to Type, so the enum and the variant must list their
    // types in the same order. The unchecked dereferences below depend on it.
    switch (value.type()) {
    case Type::Null:
        return nullptr;
    case Type::Boolean:
        return plist_new_bool(*value.boolean() ? 1 : 0);
    case Type::Integer:
        // libplist keeps 8-byte integers signed in both forms.
        return plist_new_uint(static_cast<uint64_t>(*value.integer()));
    case Type::Real:
        return plist_new_real(*value.real());
    case Type::String:
        return plist_new_string(value.string()->c_str());
    case Type::Data: {
        const auto& bytes = *value.data();
        return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Type::Date: {
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(value.date()->time_since_epoch()).count() -
                      kReferenceDateMicros;
        // Division truncates toward zero: 1.5 seconds before the reference date is -1500000
        // microseconds, giving seconds -1 and fraction -500000.
        int64_t seconds = micros / 1000000;
        // libplist adds the two parts, so the fraction carries the sign of the seconds.
        int64_t fraction = micros % 1000000;
        // libplist takes 32-bit seconds. Dates more than about 68 years from 2001 are pinned to
        // the limit, where a bare cast would wrap them to an unrelated date.
        seconds = std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(fraction));
    }
    case Type::Uid:
        return plist_new_uid(value.uid()->value);
    case Type::Array: {
        plist_t array = plist_new_array();
        for (const auto& item : *value.array())
            if (plist_t child = toNode(item)) plist_array_append_item(array, child);
        return array;
    }
    case Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *value.dictionary())
            if (plist_t child = toNode(item)) plist_dict_set_item(dict, key.c_str(), child);
        return dict;
    }
    }
    return nullptr;
}

// Copies a borrowed node and everything below it, so the result stays valid after the tree is
// freed. Node types without a case here become a null value.
PlistValue fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PlistValue(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Undoes the cast in toNode: -1 is handed over as 2^64 - 1 and becomes -1 again here.
        return PlistValue(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
        return PlistValue(bytes ? PlistValue::Data(begin, begin + length) : PlistValue::Data());
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t fraction = 0;
        plist_get_date_val(node, &seconds, &fraction);
        // libplist gives the fraction without its sign.
        int64_t micros = int64_t{seconds} * 1000000 + (seconds < 0 ? -int64_t{fraction} : int64_t{fraction});
        // A stored -1.5 seconds arrives as seconds -1 and fraction 500000, which sum to -1500000
        // microseconds; adding the reference date then moves the count to the Unix epoch.
        return PlistValue(PlistValue::Date(std::chrono::microseconds(micros + kReferenceDateMicros)));
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(PlistValue::Uid{v});
    }
    case PLIST_ARRAY: {
        PlistValue::Array array;
        uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (uint32_t i = 0; i < count; ++i) array.push_back(fromNode(plist_array_get_item(node, i)));
        return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
        PlistValue::Dictionary dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            // A null item marks the end of the dictionary.
            if (!item) {
                free(key);
                break;
            }
            // set receives its own copy of the key, so libplist's copy can be freed right after.
            // The item still belongs to the dictionary node and must not be freed.
            dict.set(key ? key : "", fromNode(item));
            free(key);
        }
        free(iter);
        // The XML form of an object reference is a dictionary holding only "CF$UID".
        if (dict.size() == 1)
            if (const PlistValue* uid = dict.find("CF$UID"); uid && uid->integer() && *uid->integer() >= 0)
                return PlistValue(PlistValue::Uid{static_cast<uint64_t>(*uid->integer())});
        // A lone "CF$UID" key with a negative or non-integer value also ends up here and stays an
        // ordinary dictionary.
        return PlistValue(std::move(dict));
    }
    default:
        return PlistValue();
    }
}

// Takes ownership of the parser's result. A null pointer means nothing was parsed, which callers
// can tell apart from a parsed value that is itself null.
std::optional<PlistValue> parsed(plist_t raw) {
    Node node(raw);
    if (!node) return std::nullopt;
    return fromNode(node.get());
}

// Reads the most significant byte first: 0x01 0x02 gives 258. The size must be at most 8, or the
// leading bytes are shifted out.
uint64_t bigEndian(const unsigned char* bytes, std::size_t size) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return value;
}

// libplist aborts the process on a dictionary key holding a NUL (an assertion in reading keys),
// which a corrupt binary file can contain. This finds a NUL in any text object of a binary list,
// going through the offset table as the parser does. Damage of any other kind is left to libplist.
bool binaryTextsHoldNul(std::string_view input) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer) return false;
    const unsigned char* trailer = bytes + size - kTrailer;
    const std::size_t offsetSize = trailer[6];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t tableOffset = bigEndian(trailer + 24, 8);
    const std::size_t end = size - kTrailer;
    // The order of these tests matters: they rule out a zero divisor and an underflowing
    // subtraction before the last one uses both. Dividing the room left, instead of multiplying
    // count by offsetSize, keeps a huge count from overflowing. False here means no NUL was found,
    // not that the list is well formed.
    if (offsetSize < 1 || offsetSize > 8 || tableOffset > end || count > (end - tableOffset) / offsetSize) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = bigEndian(bytes + tableOffset + i * offsetSize, offsetSize);
        // Offsets come from the file, so one pointing past the object area is skipped before it is
        // used as an index.
        if (at >= end) continue;
        const unsigned char marker = bytes[at];
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) continue;  // ASCII and UTF-16 texts
        // The low four bits hold a short length: 0x53 is an ASCII text of 3 characters. The value
        // 15 means that an integer object with the real length follows: 0x5F 0x10 0x14 gives
        // lengthSize 1, length 20 and a text starting at at + 3.
        uint64_t length = marker & 0x0f;
        uint64_t start = at + 1;
        if (length == 0x0f) {
            if (start >= end || (bytes[start] >> 4) != 0x1) continue;
            std::size_t lengthSize = std::size_t{1} << (bytes[start] & 0x0f);
            // The exponent can reach 15, which would mean 32768 length bytes; bigEndian can hold
            // 8.
            if (lengthSize > 8 || start + 1 + lengthSize > end) continue;
            length = bigEndian(bytes + start + 1, lengthSize);
            start += 1 + lengthSize;
        }
        // UTF-16 lengths count two-byte units, so the room left is divided by the unit before
        // comparing.
        const uint64_t unit = type == 0x6 ? 2 : 1;
        if (start > end || length > (end - start) / unit) continue;
        for (uint64_t k = 0; k < length; ++k) {
            const unsigned char* c = bytes + start + k * unit;
            // One zero byte is normal in UTF-16, as in 0x00 0x41 for "A"; only a unit with both
            // bytes zero is a NUL.
            if (c[0] == 0 && (unit == 1 || c[1] == 0)) return true;
        }
    }
    return false;
}

// libplist takes 32-bit lengths, so this must pass before the casts in the parsers, which would
// otherwise cut a larger size short.
bool fitsLibplist(std::string_view bytes) {
    return !bytes.empty() && bytes.size() <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

std::optional<PlistValue> PlistValue::fromXml(std::string_view bytes) {
    if (!fitsLibplist(bytes)) return std::nullopt;
    plist_t node = nullptr;
    // The status is not looked at: node starts as null, and parsed turns a node that is still null
    // into nothing.
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    return parsed(node);
}

std::optional<PlistValue> PlistValue::fromBinary(std::string_view bytes) {
    // The size check guards the scan and the cast, and the scan must finish before plist_from_bin
    // runs, because an abort there cannot be caught.
    if (!fitsLibplist(bytes) || binaryTextsHoldNul(bytes)) return std::nullopt;
    plist_t node = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    return parsed(node);
}

std::optional<PlistValue> PlistValue::fromBytes(std::string_view bytes) {
    if (!fitsLibplist(bytes)) return std::nullopt;
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()))) return fromBinary(bytes);
    return fromXml(bytes);
}

std::optional<PlistValue> PlistValue::readFile(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;  // missing or not a regular file
    if (size > kMaxFileSize) {
        Log::warning("PlistValue: %s is too large to read", path.c_str());
        return std::nullopt;
    }
    // The limit is passed again because the file may have grown since its size was read. The
    // namespace is spelled out because plain readFile would name this member function.
    auto bytes = platform::readFile(path, kMaxFileSize);
    if (!bytes) return std::nullopt;
    auto value = fromBytes(*bytes);
    // An empty file also gives nothing, but without a warning.
    if (!value && !bytes->empty()) Log::warning("PlistValue: %s is not a property list; ignored", path.c_str());
    return value;
}

std::string PlistValue::toXml() const {
    Node node(toNode(*this));
    if (!node) return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &out, &length);
    if (!out) return {};
    std::string text(out, length);
    // The buffer belongs to libplist, so it goes back through the library's own free function once
    // the text is copied.
    plist_to_xml_free(out);
    return text;
}

std::string PlistValue::toBinary() const {
    Node node(toNode(*this));
    if (!node) return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &out, &length);
    if (!out) return {};
    std::string bytes(out, length);
    plist_to_bin_free(out);
    return bytes;
}

}  // namespace platform
