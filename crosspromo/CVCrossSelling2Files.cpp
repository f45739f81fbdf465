/*
 * Keeps dictionaries on disk as XML property lists and turns server JSON into the same value type.
 * A write first walks the whole value through isWritableValue, so text that would not read back
 * the same is refused before the old file is touched. JSON is parsed under limits and then
 * converted recursively by fromJson. Failures come back as an empty optional or false, and the
 * functions share no state.
 */
#include "crosspromo/CVCrossSelling2Files.h"

#include "platform/foundation/AtomicFile.h"
#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Paths.h"

#include <cstdint>

namespace cvcs2 {

std::filesystem::path libraryFolderPath() { return platform::Paths::cacheHome() / "com.corvanta.cvcs2"; }

std::filesystem::path libraryFolder() {
    auto folder = libraryFolderPath();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // A failure is only logged and the path is returned all the same, so callers notice it
        // when a later read or write in the folder fails.
        if (ec) cvcs2::logWarning("CVCS2: the folder %s could not be made: %s", folder.c_str(), ec.message().c_str());
    }
    return folder;
}

std::optional<platform::PlistDictionary> readDictionaryFile(const std::filesystem::path& path) {
    auto value = platform::PlistValue::readFile(path);
    if (!value || !value->dictionary()) return std::nullopt;
    return std::move(*value->dictionary());
}

bool writeDictionaryFile(const std::filesystem::path& path, const platform::PlistDictionary& dictionary) {
    if (!isWritableValue(dictionary)) {
        cvcs2::logWarning("CVCS2: %s not written: a text is not UTF-8", path.filename().c_str());
        return false;
    }
    std::string xml = platform::PlistValue(dictionary).toXml();
    if (xml.empty()) return false;
    platform::Error error;
    // Mode 0600 lets only the owning user read or write the file.
    if (!platform::writeFileAtomically(path, xml, 0600, &error)) {
        cvcs2::logWarning("CVCS2: %s not written: %s", path.filename().c_str(), error.description.c_str());
        return false;
    }
    return true;
}

bool isWritableText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: 0xE2 >> 4 is 0xe, so 3 bytes. A
        // stray continuation byte such as 0x80 matches no pattern and gets 0, which is refused
        // below.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // The length check must come before the inner loop, which reads up to text[i + length - 1]
        // without a check of its own.
        if (length == 0 || c == 0 || i + length > text.size()) return false;
        // The mask keeps the payload bits of the lead byte, 0x0f for length 3. For E2 82 AC the
        // code goes from 0x2 to 0x82 to 0x20AC, six bits for each continuation byte.
        uint32_t code = length == 1 ? c : c & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past the last code point.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return false;
        i += length;
    }
    return true;
}

// Recurses through arrays and dictionaries and stops at the first bad text or key. Values that
// hold no text, such as numbers and booleans, pass.
bool isWritableValue(const platform::PlistValue& value) {
    if (const auto* text = value.string()) return isWritableText(*text);
    if (const auto* array = value.array()) {
        for (const auto& element : *array)
            if (!isWritableValue(element)) return false;
        return true;
    }
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, element] : *dictionary)
            if (!isWritableText(key) || !isWritableValue(element)) return false;
        return true;
    }
    return true;
}

}  // namespace cvcs2

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace cvcs2 {

namespace {

platform::PlistValue fromJson(const nlohmann::ordered_json& json) {
    switch (json.type()) {
    case nlohmann::ordered_json::value_t::object: {
        platform::PlistDictionary dictionary;
        for (const auto& [key, value] : json.items()) dictionary.set(key, fromJson(value));
        return dictionary;
    }
    case nlohmann::ordered_json::value_t::array: {
        platform::PlistValue::Array array;
        for (const auto& value : json) array.push_back(fromJson(value));
        return array;
    }
    case nlohmann::ordered_json::value_t::string:
        return json.get<std::string>();
    case nlohmann::ordered_json::value_t::boolean:
        return json.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
        return json.get<int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: {
        auto value = json.get<uint64_t>();
        // Values above 2^63 - 1 do not fit the signed integer, so they become a double and may
        // lose their low digits instead of turning negative.
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<double>(value);
        return static_cast<int64_t>(value);
    }
    case nlohmann::ordered_json::value_t::number_float:
        return json.get<double>();
    // JSON null ends up here and stays in its array or dictionary as a Null value, so the key is
    // still present.
    default:
        return platform::PlistValue::Null{};
    }
}

}  // namespace

std::optional<platform::PlistValue> plistFromJsonText(std::string_view text) {
    // Read within the outside-data limits, so the conversion below recurses a bounded depth.
    std::string why;
    auto json = platform::readOrderedJson(text, {}, &why);
    if (!json) {
        // Empty text also gives nothing, but without a log line.
        if (!text.empty()) cvcs2::logWarning("CVCS2: server answer refused: %s", why.c_str());
        return std::nullopt;
    }
    return fromJson(*json);
}

int64_t integerValue(const platform::PlistValue* value) {
    if (!value) return 0;
    if (auto integer = value->integer()) return *integer;
    if (auto real = value->real()) {
        if (!std::isfinite(*real)) return 0;
        // Casting a double outside the int64_t range is undefined, so large values are clamped
        // first. The bound 9.2e18 lies a little below 2^63 (about 9.223e18), so 9.21e18 also gives
        // the maximum although it would fit.
        if (*real >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (*real <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(*real);
    }
    if (auto boolean = value->boolean()) return *boolean ? 1 : 0;
    // strtoll gives 12 for "12abc" and 0 for "abc", and stops at the type's limits on overflow.
    if (const auto* text = value->string()) return std::strtoll(text->c_str(), nullptr, 10);
    return 0;
}

}  // namespace cvcs2
