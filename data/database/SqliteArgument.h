#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One value bound to a statement parameter. Texts are kept whole (URLs and descriptions may be
// long) and bound with their length.
class SqliteArgument {
public:
    enum Kind { Integer = 0, Real = 1, Text = 2 };

    SqliteArgument() = default;
    template <std::integral T>
    SqliteArgument(T value) : m_kind(Integer), m_integer(static_cast<int64_t>(value)) {}
    SqliteArgument(double value) : m_kind(Real), m_real(value) {}
    SqliteArgument(float value) : m_kind(Real), m_real(value) {}
    // A null text binds the empty text.
    SqliteArgument(const char* text) : m_kind(Text), m_text(text ? text : "") {}
    SqliteArgument(std::string text) : m_kind(Text), m_text(std::move(text)) {}
    SqliteArgument(std::string_view text) : m_kind(Text), m_text(text) {}

    Kind kind() const { return m_kind; }
    int64_t integer() const { return m_integer; }
    double real() const { return m_real; }
    const std::string& text() const { return m_text; }

private:
    Kind m_kind = Integer;
    int64_t m_integer = 0;
    double m_real = 0.0;
    std::string m_text;
};

// Arguments in parameter order.
using SqliteArguments = std::vector<SqliteArgument>;
