#pragma once

// Array helpers of the player objects.
#include "platform/foundation/Url.h"

#include <any>
#include <string>
#include <string_view>
#include <vector>

// True when some element equals the text.
bool containsString(const std::vector<std::string>& array, std::string_view text);
// The URLs of the elements that are texts (std::string or const char*) and parse as URLs, in order.
std::vector<platform::Url> URLStringsToNSURLsArray(const std::vector<std::any>& array);
