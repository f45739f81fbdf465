/*
 * Checks the player's static helpers and its factory without sound or a network. Sanitizing is
 * compared with a table of exact results, the cut to length is tried on titles built from
 * characters of one to four bytes, and the date text is matched against a pattern. The length test
 * joins a cut name with a real date text, so a longer date format or a larger name limit can make
 * it fail.
 */
#include "platform/foundation/Regex.h"
#include "player/control/RNVKolmPlayer.h"

#include <gtest/gtest.h>

namespace {

// Walks the text one character at a time: the lead byte gives the length, and the bytes after it
// must have the form 10xxxxxx.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte choose the length: 0xE2, the first byte of "€", gives 3.
        // A continuation byte such as 0x82 matches no pattern and gives 0, so a text that starts
        // inside a character is refused.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The length is checked before the loop reads ahead, which keeps the index in range and
        // catches a character cut off at the end.
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

// What FAT, exFAT, NTFS and network shares refuse is left out, so that a USB stick takes the name.
TEST(KolmPlayer, SanitizingRemovesPathAndControlCharactersAndKeepsNamesThatFit) {
    struct Case {
        const char* what;
        std::optional<std::string> in;
        // Null and empty differ: null means there was no name or it was refused as too long, empty
        // means nothing was left after the removal.
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"separators", "a<b>c/d\\e:f.g", "abcdefg"},
        {"nil", std::nullopt, std::nullopt},
        {"only removed characters", "<>/\\:.", ""},
        {"control characters", "Hit\x01 \x1f\tRadio\x7f\n", "Hit Radio"},
        {"parent folder", "../../etc/passwd", "etcpasswd"},
        {"letters kept", "Rádio Één – 90s", "Rádio Één – 90s"},
        {"over 1024 characters", std::string(1025, 'x'), std::nullopt},
        {"over 1024 only before removal", std::string(1100, '.') + "abc", "abc"},
        {"question mark", "Who - Are You?", "Who - Are You"},
        {"double quotes", "Quote - Say \"Hello\"", "Quote - Say Hello"},
        {"star and bar", "Star*Pipe - A|B", "StarPipe - AB"},
        {"every refused character", "a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
        {"spaces at either end", "  Radio Hit  ", "Radio Hit"},
        {"dots and spaces at either end", ". Hit .", "Hit"},
        {"spaces left at an end by a removal", "? Who ?", "Who"},
        {"only spaces", "   ", ""},
        {"spaces left at the end by the cut to fit", std::string(220, 'a') + "        b", std::string(220, 'a')},
        {"letters of other scripts kept", "Кино - 夜に駆ける 🎵", "Кино - 夜に駆ける 🎵"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RNVKolmPlayer::sanitizeFileNameString(c.in), c.out);
    }
}

// Long titles are cut at a character boundary so that the file name made of them fits 255 bytes.
TEST(KolmPlayer, LongNamesAreCutToFitAFileName) {
    const std::string date = RNVKolmPlayer::currentFormatedDate();
    for (const std::string& unit : {std::string("a"), std::string("é"), std::string("€"), std::string("😀")}) {
        SCOPED_TRACE(unit);
        // Each unit fills exactly 300 bytes, too long for a file name but well under the 1024
        // limit, so the title is cut and not refused.
        std::string title;
        while (title.size() < 300) title += unit;
        auto name = RNVKolmPlayer::sanitizeFileNameString(title);
        ASSERT_TRUE(name);
        EXPECT_TRUE(validUtf8(*name));
        EXPECT_GT(name->size(), 200u);
        // The result must be an unchanged beginning of the title. With a 19-byte date the
        // additions below take 3 + 19 + 9 = 31 bytes, which leaves at most 224 for the name.
        EXPECT_EQ(title.compare(0, name->size(), *name), 0);
        // Room is left for the " (n)" the recorder adds to a taken name.
        EXPECT_LE((*name + " - " + date + " (99).mp3").size(), 255u);
    }
    EXPECT_EQ(RNVKolmPlayer::sanitizeFileNameString(std::string(200, 'b')), std::string(200, 'b'));
}

TEST(KolmPlayer, DateTextOfRecordingNames) {
    // Dashes also separate hours, minutes and seconds, since a colon is one of the characters
    // removed from file names.
    platform::Regex pattern("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}");
    EXPECT_TRUE(pattern.matchesWhole(RNVKolmPlayer::currentFormatedDate()));
}

TEST(KolmPlayer, NoPlayerForANullOrEmptyListAndNoBlockCalled) {
    // Both blocks share one counter, so a call of either during the two refused creations shows
    // up.
    int calls = 0;
    auto state = [&](auto&, int, auto&) { ++calls; };
    auto done = [&](auto&) { ++calls; };
    EXPECT_FALSE(RNVKolmPlayer::playerWithStreamMasterList(nullptr, {}, nullptr, state, done));
    EXPECT_FALSE(RNVKolmPlayer::playerWithStreamMasterList(RNVKolmPlayerStreamMasterList::create(), {}, nullptr, state,
                                                           done));
    EXPECT_EQ(calls, 0);
}
