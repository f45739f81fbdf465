/*
 * Reads JSON text into a value while a budget bounds the nesting, the count of values and the
 * bytes kept. The parser calls the builder once per event; each new key or value is charged before
 * it is stored, and a refusal returns false, which stops the parse. Open containers sit on an
 * explicit stack, and a caller's filter may refuse finished array elements, which gives their cost
 * back. Both public readers go through read().
 */
#include "platform/foundation/JsonReader.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace platform {

// The byte limit grows with the text: 4 per text byte plus 1000 extra would allow 1400 for a text
// of 100 bytes.
JsonBudget::JsonBudget(std::size_t textSize, JsonLimits limits)
    : m_limits(limits), m_maxBytes(limits.maxBytesPerTextByte * textSize + limits.maxExtraBytes) {}

bool JsonBudget::enter() {
    if (m_depth >= m_limits.maxDepth) {
        fail("nested deeper than " + std::to_string(m_limits.maxDepth) + " levels");
        return false;
    }
    ++m_depth;
    return true;
}

bool JsonBudget::keep(std::size_t bytes) {
    ++m_elements;
    m_bytes += bytes;
    if (m_elements > m_limits.maxElements) {
        fail("more than " + std::to_string(m_limits.maxElements) + " values");
        return false;
    }
    if (m_bytes > m_maxBytes) {
        fail("more than " + std::to_string(m_maxBytes) + " bytes would be kept");
        return false;
    }
    return true;
}

void JsonBudget::release(std::size_t bytes, std::size_t elements) {
    m_bytes -= bytes;
    m_elements -= elements;
}

void JsonBudget::fail(std::string why) {
    if (m_error.empty()) m_error = std::move(why);
}

namespace {

// About what a value costs once kept: its slot (arrays grow by doubling) and its heap parts.
constexpr std::size_t kSlot = 32;
// A length of 15 costs 0, since a short text needs no heap part, and 16 costs 33.
std::size_t textCost(std::size_t length) { return length > 15 ? length + 17 : 0; }

// Builds the value from parser events with no recursion, within the budget.
// Threads: one.
template <class Json>
class BoundedBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    using Keep = std::function<bool(std::size_t, const Json&)>;
    BoundedBuilder(std::size_t textSize, const JsonLimits& limits, const Keep& keepElement)
        : m_budget(textSize, limits), m_keepElement(keepElement) {}

    bool null() { return scalar(Json(nullptr), kSlot); }
    bool boolean(bool value) { return scalar(Json(value), kSlot); }
    bool number_integer(number_integer_t value) { return scalar(Json(value), kSlot); }
    bool number_unsigned(number_unsigned_t value) { return scalar(Json(value), kSlot); }
    bool number_float(number_float_t value, const string_t&) { return scalar(Json(value), kSlot); }
    bool string(string_t& value) {
        // Worked out before the move, which may leave the text empty. A text of 20 characters
        // costs 32 + 37 = 69.
        std::size_t cost = kSlot + textCost(value.size());
        return scalar(Json(std::move(value)), cost);
    }
    bool binary(binary_t&) {
        m_budget.fail("binary value");
        return false;
    }

    bool start_object(std::size_t) { return open(Json::value_t::object, 64); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::value_t::array, 32); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        if (!m_budget.keep(64 + textCost(name.size()))) return false;
        // Makes the member as null, or finds it again when the name repeats, and then the later
        // value replaces the earlier one. The very next value uses the pointer, before another
        // member can move it.
        m_member = &(*m_open.back().value)[name];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& failure) {
        m_budget.fail(std::string("not JSON: ") + failure.what());
        return false;
    }

    Json take() { return std::move(m_root); }
    const std::string& error() const { return m_budget.error(); }

private:
    // A container not yet finished, with the budget totals from before it was charged. Only the
    // innermost one grows, so the pointers to the outer ones stay valid.
    struct Open {
        Json* value;
        std::size_t bytesBefore;
        std::size_t elementsBefore;
    };

    // Where the next value goes: the top, the open array's end or the member named last.
    Json* place(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json* parent = m_open.back().value;
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool scalar(Json value, std::size_t cost) {
        Snapshot before = snapshot();
        if (!m_budget.keep(cost)) return false;
        place(std::move(value));
        filter(before);
        return true;
    }

    bool open(typename Json::value_t type, std::size_t cost) {
        if (!m_budget.enter()) return false;
        // Taken before the charge, so refusing the container later also gives back its own cost.
        Snapshot before = snapshot();
        if (!m_budget.keep(kSlot + cost)) return false;
        Json* value = place(Json(type));
        m_open.push_back({value, before.bytes, before.elements});
        return true;
    }

    bool close() {
        Open closed = m_open.back();
        // Popped before filtering, so the top of the stack is the parent that holds this finished
        // value.
        m_open.pop_back();
        m_budget.leave();
        filter({closed.bytesBefore, closed.elementsBefore});
        return true;
    }

    struct Snapshot {
        std::size_t bytes;
        std::size_t elements;
    };
    Snapshot snapshot() const { return {m_budget.bytes(), m_budget.elements()}; }

    // A finished array element the reader does not want goes at once, with what it cost.
    void filter(Snapshot before) {
        if (m_open.empty() || !m_open.back().value->is_array() || !m_keepElement) return;
        Json* array = m_open.back().value;
        // The size is the nesting level of the array: 1 for a top array, 2 for one directly inside
        // a top object.
        if (m_keepElement(m_open.size(), array->back())) return;
        array->erase(array->end() - 1);
        // Gives back the element with all it holds: in a top array charged 64, a text of 20
        // characters brings the total to 133, and refusing it returns the total to 64.
        m_budget.release(m_budget.bytes() - before.bytes, m_budget.elements() - before.elements);
    }

    JsonBudget m_budget;
    // Held by reference, so the function must outlive the builder; read() uses both within one
    // call.
    const Keep& m_keepElement;
    Json m_root;
    std::vector<Open> m_open;
    Json* m_member = nullptr;
};

template <class Json>
std::optional<Json> read(std::string_view text, const JsonLimits& limits,
                         const typename BoundedBuilder<Json>::Keep& keepElement, std::string* error) {
    BoundedBuilder<Json> builder(text.size(), limits, keepElement);
    // The last argument makes the parse strict: anything but white space after the value is an
    // error.
    bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!parsed || !builder.error().empty()) {
        if (error) *error = builder.error().empty() ? std::string("not JSON") : builder.error();
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace

std::optional<nlohmann::json> readJson(std::string_view text, const JsonReadOptions& options, std::string* error) {
    return read<nlohmann::json>(text, options.limits, options.keepElement, error);
}

std::optional<nlohmann::ordered_json> readOrderedJson(std::string_view text, const JsonLimits& limits,
                                                      std::string* error) {
    return read<nlohmann::ordered_json>(text, limits, {}, error);
}

std::string jsonForLog(const nlohmann::json& value, std::size_t maxBytes) {
    // Compact, on one line; bytes that are not valid UTF-8 are replaced, where the default handler
    // would throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > maxBytes) {
        // The dots come on top of the limit, so the result can be maxBytes + 3 long.
        text.resize(maxBytes);
        text += "...";
    }
    return text;
}

}  // namespace platform
