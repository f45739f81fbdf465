#include "app/RNVStringUtils.h"

#include <algorithm>

std::string replaceSingleQuote(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\'', '"');
    return out;
}
