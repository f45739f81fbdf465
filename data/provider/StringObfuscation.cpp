/*
 * Returns stored stream URLs as they are and decodes Base64 text into raw bytes, with no state
 * shared between the two.
 */
#include "data/provider/StringObfuscation.h"

namespace RNV::Data {

std::string deObfuscate(const std::string& storedUrl, uint64_t /*radioId*/) { return storedUrl; }

std::optional<std::string> base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    size_t end = text.size();
    size_t padding = 0;
    // At most two '=' are taken off; a third stays in the text and is refused below, because
    // value() gives -1 for it.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    // With padding the text comes in whole groups of four; a lone sixth bit group is never valid.
    if ((padding > 0 && text.size() % 4 != 0) || end % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(end / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < end; ++i) {
        int v = value(text[i]);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // At most 6 bits wait between rounds, so a byte is ready after 12, 10 or 8. "TQ==" gives
        // 19 and 16, so bits is 1232 with count 12; 1232 >> 4 is 77, 'M', and the 4 bits left over
        // are dropped.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace RNV::Data
