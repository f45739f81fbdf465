#pragma once

#include <QString>

#include <optional>
#include <string>

// The text with every "'" replaced by "\"".
std::string replaceSingleQuote(const std::string& text);

// A text of the layers below as shown by Qt; a missing one is the empty text.
QString qTextOf(const std::optional<std::string>& text);
