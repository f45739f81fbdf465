#pragma once

#include <QString>

#include <optional>
#include <string>

// The text with every "'" replaced by "\"".
std::string replaceSingleQuote(const std::string& text);

// A text of the layers below as shown by Qt; a missing one is the empty text.
QString qTextOf(const std::optional<std::string>& text);

// The text in ASCII: letters lose their accents ("Café Zürich" is "Cafe Zurich"); a character
// with no ASCII form becomes "?".
std::string removeAllAccents(const std::string& text);

// Whether a text is worth a search: not empty and not spaces only.
bool shouldSearch(const std::string& text);

// The file URL of a path, as text ("/tmp/a b" is "file:///tmp/a%20b"): a relative path is taken
// from the current folder, an existing folder ends with "/". The empty path gives the empty text.
std::string createAbsoluteString(const std::string& path);
