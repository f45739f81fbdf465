#pragma once

// Root of the wrapper objects the data provider hands out in place of the catalogue's model rows.
// Wrappers are plain values: made on one thread, then handed whole to another (or kept on it);
// nothing locks, and no wrapper is changed while another thread reads it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A property with a getter and a setter named as described; the member is m_<getter>.
#define KOLM_PROPERTY(Type, getter, setter)                    \
public:                                                        \
    const Type& getter() const { return m_##getter; }          \
    void setter(Type value) { m_##getter = std::move(value); } \
                                                               \
private:                                                       \
    Type m_##getter{};                                         \
                                                               \
public:

// Result of the wrappers' comparisons.
enum class KolmComparisonResult : int { Ascending = -1, Same = 0, Descending = 1 };

class KolmBase {
public:
    virtual ~KolmBase() = default;
    KolmBase(const KolmBase&) = delete;
    KolmBase& operator=(const KolmBase&) = delete;

    // A text from UTF-8 bytes; nothing for a null pointer or bytes that are not valid UTF-8.
    static std::optional<std::string> stringFromUTF8CString(const char* text);

    // Name of the most derived class; descriptions start with it.
    virtual std::string className() const { return "KolmBase"; }
    // Debugging text; classes without a described form give "<ClassName: 0x…>".
    virtual std::string description() const;
    // Identity unless a class says otherwise.
    virtual bool isEqual(const KolmBase& other) const { return this == &other; }
    virtual bool isRegisterable() const { return false; }
    // Display name of the kind of object; nothing for kinds that have none.
    virtual std::optional<std::string> classDescription() const { return std::nullopt; }

protected:
    KolmBase() = default;
};

// Pieces of the described description formats: "%@" of a missing value prints "(null)".
namespace kolm {
// The pieces one after the other.
std::string join(std::initializer_list<std::string_view> pieces);
std::string describe(const std::optional<std::string>& text);
std::string describe(const std::optional<int64_t>& number);

// Members of a dictionary read back into properties: a member of another type counts as missing.
std::optional<int64_t> integerValue(const nlohmann::json& dictionary, const char* key);
std::optional<std::string> textValue(const nlohmann::json& dictionary, const char* key);
// A boolean or a number (not 0); absent or anything else is false.
bool boolValue(const nlohmann::json& dictionary, const char* key);
}  // namespace kolm
