/*
 * Rewrites UTF-8 text in title case, one code point at a time, with a single flag carrying whether
 * the next one starts a word.
 */
#include "services/settings/RNVStringCase.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace RNVStringCase {

namespace {
bool startsNextWord(UChar32 c) { return u_isUWhiteSpace(c) || c == '/' || c == '-' || c == '('; }

void appendCodePoint(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}
}  // namespace

std::string capitalizedTitle(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool atWordStart = true;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // A negative code point marks malformed input; its original bytes are copied and count
            // as the inside of a word.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            atWordStart = false;
            continue;
        }
        if (startsNextWord(c)) {
            appendCodePoint(out, c);
            atWordStart = true;
            continue;
        }
        // "rock-n-roll (LIVE)" becomes "Rock-N-Roll (Live)". In "2ND" the digit uses up the word
        // start, giving "2nd".
        appendCodePoint(out, atWordStart ? u_totitle(c) : u_tolower(c));
        atWordStart = false;
    }
    return out;
}

}  // namespace RNVStringCase
