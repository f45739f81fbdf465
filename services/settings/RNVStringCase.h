#pragma once

#include <string>
#include <string_view>

// Song titles as the panel and the recording names show them.
// Threads: any.
namespace RNVStringCase {

// The first letter of each word upper case (title case), the rest lower case. Words are split at
// white space and at "/", "-" and "("; everything else (digits, apostrophes) stays inside a word.
// Invalid UTF-8 bytes are kept as they are.
std::string capitalizedTitle(std::string_view text);

}  // namespace RNVStringCase
