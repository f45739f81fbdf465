#pragma once

#include <string>

// The text with every "'" replaced by "\"".
std::string replaceSingleQuote(const std::string& text);
