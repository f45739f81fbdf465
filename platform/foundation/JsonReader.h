#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Nesting deeper than this is refused before anything of that level is built, so every later walk
// over a value read here (conversions, dumps for the log, destruction) recurses at most this deep.
inline constexpr std::size_t kJsonMaxDepth = 256;

// What one reading of outside JSON may keep.
struct JsonLimits {
    std::size_t maxDepth = kJsonMaxDepth;
    // Values kept (scalars, arrays, objects and object members).
    std::size_t maxElements = std::size_t(1) << 20;
    // Memory kept, in bytes per byte of text, on top of a fixed allowance of maxExtraBytes.
    std::size_t maxBytesPerTextByte = 24;
    std::size_t maxExtraBytes = std::size_t(1) << 20;
};

// Keeps one reading within its limits: depth, element count and an estimate of the memory kept.
// A reader calls enter/leave around containers and keep/release for what it builds or drops.
// Threads: one at a time.
class JsonBudget {
public:
    JsonBudget(std::size_t textSize, JsonLimits limits);

    // A container opens one level deeper; false (and an error) when that is deeper than allowed.
    bool enter();
    void leave() { --m_depth; }
    std::size_t depth() const { return m_depth; }
    // A value costing about this many bytes is kept; false (and an error) past a cap.
    bool keep(std::size_t bytes);
    // A value kept earlier is dropped.
    void release(std::size_t bytes, std::size_t elements);
    std::size_t elements() const { return m_elements; }
    std::size_t bytes() const { return m_bytes; }

    // Why the reading stopped; empty while it goes on.
    const std::string& error() const { return m_error; }
    void fail(std::string why);

private:
    JsonLimits m_limits;
    std::size_t m_maxBytes;
    std::size_t m_depth = 0;
    std::size_t m_elements = 0;
    std::size_t m_bytes = 0;
    std::string m_error;
};

struct JsonReadOptions {
    JsonLimits limits;
    // Called for each finished element of an array, with the array's depth (1 for an array at the
    // top) and the element; false drops the element at once. Empty: every element stays.
    std::function<bool(std::size_t depth, const nlohmann::json& element)> keepElement;
};

// Outside JSON text read within the limits, without recursion: nothing when the text does not parse
// or breaks a limit, with the reason in `error` when given.
std::optional<nlohmann::json> readJson(std::string_view text, const JsonReadOptions& options = {},
                                       std::string* error = nullptr);

// The same keeping the order of object members.
std::optional<nlohmann::ordered_json> readOrderedJson(std::string_view text, const JsonLimits& limits = {},
                                                      std::string* error = nullptr);

// A value's JSON text cut to at most maxBytes (with "..." when cut), for log lines.
std::string jsonForLog(const nlohmann::json& value, std::size_t maxBytes = 4096);

}  // namespace platform
