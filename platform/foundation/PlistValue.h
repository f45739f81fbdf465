#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;

// A dictionary that keeps its keys in the order they were first set (property-list files keep
// that order, and tests compare files). Lookups are linear: property-list dictionaries are small.
class PlistDictionary {
public:
    using Entry = std::pair<std::string, PlistValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    PlistDictionary() = default;
    PlistDictionary(std::initializer_list<Entry> entries);

    const PlistValue* find(std::string_view key) const;
    PlistValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value in place, or appends the key.
    void set(std::string key, PlistValue value);
    // False when the key was not there.
    bool erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;

    // Same keys with equal values, in any order.
    bool operator==(const PlistDictionary& other) const;

private:
    std::vector<Entry> m_entries;
};

// One property-list value: null marker, boolean, signed 64-bit integer, real, UTF-8 text, bytes,
// date, keyed-archive object reference (UID), array or dictionary. Read and written as XML or
// binary property lists through libplist.
//
// Limits of the formats: a null has no property-list form (a null inside an array or a dictionary
// is left out when writing, a null at the top writes nothing); texts end at an embedded NUL (a
// binary list holding a text with a NUL does not read: libplist aborts on such keys); XML
// dates keep whole seconds. In XML an object reference is a dictionary holding only "CF$UID".
// Threads: a value is a plain value; distinct values may be used on distinct threads.
class PlistValue {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    struct Uid {
        uint64_t value = 0;
        bool operator==(const Uid&) const = default;
    };
    using Data = std::vector<uint8_t>;
    using Date = std::chrono::system_clock::time_point;
    using Array = std::vector<PlistValue>;
    using Dictionary = PlistDictionary;

    enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Uid, Array, Dictionary };

    PlistValue() = default;
    PlistValue(Null) {}
    PlistValue(bool value) : m_value(value) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    PlistValue(T value) : m_value(static_cast<int64_t>(value)) {}
    PlistValue(double value) : m_value(value) {}
    PlistValue(float value) : m_value(static_cast<double>(value)) {}
    PlistValue(std::string value) : m_value(std::move(value)) {}
    PlistValue(const char* value) : m_value(std::string(value)) {}
    PlistValue(std::string_view value) : m_value(std::string(value)) {}
    PlistValue(Data value) : m_value(std::move(value)) {}
    PlistValue(Date value) : m_value(value) {}
    PlistValue(Uid value) : m_value(value) {}
    PlistValue(Array value) : m_value(std::move(value)) {}
    PlistValue(Dictionary value) : m_value(std::move(value)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The value when it has that type; no coercion.
    std::optional<bool> boolean() const;
    std::optional<int64_t> integer() const;
    std::optional<double> real() const;
    const std::string* string() const { return std::get_if<std::string>(&m_value); }
    const Data* data() const { return std::get_if<Data>(&m_value); }
    std::optional<Date> date() const;
    std::optional<Uid> uid() const;
    const Array* array() const { return std::get_if<Array>(&m_value); }
    Array* array() { return std::get_if<Array>(&m_value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&m_value); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&m_value); }

    bool operator==(const PlistValue& other) const { return m_value == other.m_value; }

    // Parsers: nothing for input that is not a whole property list of that form.
    static std::optional<PlistValue> fromXml(std::string_view bytes);
    static std::optional<PlistValue> fromBinary(std::string_view bytes);
    // XML or binary, told apart by the binary header.
    static std::optional<PlistValue> fromBytes(std::string_view bytes);
    // A missing, unreadable, oversized or corrupt file reads as nothing.
    static std::optional<PlistValue> readFile(const std::filesystem::path& path);

    // Empty when the value cannot be written (a null at the top).
    std::string toXml() const;
    std::string toBinary() const;

    // Files larger than this are not read.
    static constexpr std::size_t kMaxFileSize = 64u << 20;

private:
    std::variant<Null, bool, int64_t, double, std::string, Data, Date, Uid, Array, Dictionary> m_value;
};

inline std::size_t PlistDictionary::size() const { return m_entries.size(); }
inline bool PlistDictionary::empty() const { return m_entries.empty(); }
inline PlistDictionary::const_iterator PlistDictionary::begin() const { return m_entries.begin(); }
inline PlistDictionary::const_iterator PlistDictionary::end() const { return m_entries.end(); }

}  // namespace platform
