/*
 * Small text helpers: one swaps single quotes for double ones, the other converts an optional text
 * for Qt.
 */
#include "app/RNVStringUtils.h"

#include <algorithm>

std::string replaceSingleQuote(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\'', '"');
    return out;
}

QString qTextOf(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }
