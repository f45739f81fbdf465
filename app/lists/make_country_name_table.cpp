// Writes the table of RNVEnglishCountryNames: ICU's English name of every two-letter code whose
// name is not the code itself, in code order.
// Usage: quorvel-make-country-names <output .inc>
#include "app/lists/RNVEnglishCountryNames.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <unicode/uclean.h>
#include <unicode/uversion.h>

namespace {

// A C string literal; bytes outside printable ASCII as octal escapes (never run on into a digit).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output .inc>\n", argv[0]);
        return 2;
    }
    std::string table = "// Made at build time from ICU " U_ICU_VERSION " by quorvel-make-country-names.\n";
    for (char first = 'A'; first <= 'Z'; ++first) {
        for (char second = 'A'; second <= 'Z'; ++second) {
            const std::string code{first, second};
            const auto name = RNVEnglishCountryNames::icuNameOfCode(code);
            if (name == code) continue;
            table += "{\"" + code + "\", " + (name ? literal(*name) : std::string("nullptr")) + "},\n";
        }
    }
    u_cleanup();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << table;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
