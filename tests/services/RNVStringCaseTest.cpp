/*
 * Feeds a table of titles through capitalizedTitle and compares every result, going on after a
 * mismatch so that one run shows all failing rows.
 */
#include "services/settings/RNVStringCase.h"

#include <gtest/gtest.h>

TEST(RNVStringCase, CapitalizesEveryWord) {
    struct Case {
        std::string text, expected;
    };
    // A slash, hyphen or opening parenthesis starts a new word; an apostrophe doesn't, so "don't"
    // becomes "Don't".
    const std::vector<Case> cases = {
        {"first song", "First Song"},
        {"HELLO WORLD", "Hello World"},
        {"ac/dc - back in black", "Ac/Dc - Back In Black"},
        {"jay-z (live)", "Jay-Z (Live)"},
        {"don't stop", "Don't Stop"},
        {"  two\tspaces  ", "  Two\tSpaces  "},
        {"\xC3\xA9l\xC3\x89ONORE", "\xC3\x89l\xC3\xA9onore"},  // élÉONORE -> Éléonore
        {"99 luftballons", "99 Luftballons"},
        {"", ""},
        {"bad \xFF byte", "Bad \xFF" " Byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(RNVStringCase::capitalizedTitle(c.text), c.expected) << c.text;
}
