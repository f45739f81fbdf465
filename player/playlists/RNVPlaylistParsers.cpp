/*
 * Turns the text of a playlist into a list of links. The line-based formats run one pattern over
 * each line of the body in parse(), while the XML formats do their whole work in the ASXParser
 * constructor. That constructor has libxml2 parse a lower-cased copy of the body, picks nodes by
 * XPath and then looks each text up in the body as received to get its letter case back. If this
 * yields no link, looser patterns are run over the raw body. Every candidate goes through AddLink,
 * which drops text that does not open with a stream scheme and adds the alternative schemes.
 */
#include "player/playlists/RNVPlaylistParsers.h"

#include "platform/foundation/AsciiText.h"
#include "platform/foundation/Regex.h"
#include "player/core/RNVOutsideText.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace RNV::Player::Playlists::Parsers {

namespace {

// Patterns are written for a matcher whose '.' stops at line ends; "(?-s)" asks Boost for that.
const platform::Regex& compiled(const std::string& pattern) {
    // Callers keep the returned reference in statics, so entries are never removed; map nodes and
    // the pointed-to Regex stay put while other patterns are added. The mutex covers lookup and
    // first compilation, as parses may run on several threads.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<platform::Regex>> cache;
    std::lock_guard lock(mutex);
    auto& slot = cache[pattern];
    if (!slot) slot = std::make_unique<platform::Regex>("(?-s)" + pattern);
    return *slot;
}

// Passes views into body without the '\n'; a '\r' stays and is dropped later by AddLink. An empty
// body gives one empty line, and so does the end after a final '\n'.
template <typename Fn>
void forEachLine(const std::string& body, Fn&& fn) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        fn(std::string_view(body).substr(start, end - start));
        start = end + 1;
    }
}

void discardXmlMessage(void*, const char*, ...) {}

// Position of the last occurrence of needle in text: a forward search over the reversed texts,
// which skips ahead where a plain rfind compares at every position.
std::size_t lastOccurrence(std::string_view text, std::string_view needle) {
    // An empty needle would match at once and give text.size(), which is no usable position.
    if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
    const std::boyer_moore_horspool_searcher searcher(needle.rbegin(), needle.rend());
    const auto it = std::search(text.rbegin(), text.rend(), searcher);
    if (it == text.rend()) return std::string_view::npos;
    // Turns the reversed offset into a forward one: for "bc" in "abcabc" the reversed search hits
    // at 0, so 6 - 0 - 2 = 4.
    return text.size() - static_cast<std::size_t>(it - text.rbegin()) - needle.size();
}

// The character reference or predefined entity at text[i] (the lowered body, so names and 'x'
// are lower case): its UTF-8 text and its length in the body; 0 when there is none.
std::size_t entityAt(std::string_view text, std::size_t i, std::string* decoded) {
    static constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view rest = text.substr(i);
    for (const auto& [name, c] : kPredefined) {
        if (rest.starts_with(name)) {
            *decoded = std::string(1, c);
            return name.size();
        }
    }
    if (!rest.starts_with("&#")) return 0;
    const bool hex = rest.size() > 2 && rest[2] == 'x';
    std::size_t k = hex ? 3 : 2;
    uint32_t cp = 0;
    const std::size_t first = k;
    // At most eight digits are read, so cp cannot overflow 32 bits even in hex; a ninth digit then
    // fails the test for ';'.
    for (; k < rest.size() && k < first + 8; ++k) {
        const char c = rest[k];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (k == first || k >= rest.size() || rest[k] != ';') return 0;
    // Zero, values above the Unicode range and surrogates name no character that UTF-8 could hold.
    // A good one such as "&#x26;" gives 2 * 16 + 6 = 38, '&', and length 6.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    decoded->clear();
    AppendUTF8(*decoded, cp);
    return k + 1;
}

// Whether the body at `pos` holds `content` as the XML parser read it: characters may be escaped
// (references, predefined entities) and line ends and tabs may have become line feeds or spaces.
// On a match `out` gets the content with the letters as the body wrote them.
bool matchesEscaped(std::string_view lowered, std::string_view body, std::size_t pos, std::string_view content,
                    std::string* out) {
    // Here i walks the body and j the content; they drift apart wherever an escape is longer than
    // what it stands for. Both body texts must have equal offsets, since lowered is compared and
    // body is copied.
    out->clear();
    std::size_t i = pos;
    std::string decoded;
    for (std::size_t j = 0; j < content.size();) {
        if (i >= lowered.size()) return false;
        const char c = lowered[i];
        if (c == '&') {
            if (const std::size_t n = entityAt(lowered, i, &decoded)) {
                // A reference that decodes to something else ends the attempt; it is not retried
                // as a plain '&'.
                if (content.compare(j, decoded.size(), decoded) != 0) return false;
                *out += decoded;
                i += n;
                j += decoded.size();
                continue;
            }
        }
        if (c == content[j]) {
            *out += body[i];
            ++i;
            ++j;
            continue;
        }
        const bool normalized = content[j] == ' ' || content[j] == '\n';
        // The pair counts as one character of content, so it must be tested before the single
        // characters below, where '\r' alone would use up the space and leave '\n' unmatched.
        if (normalized && c == '\r' && i + 1 < lowered.size() && lowered[i + 1] == '\n') {
            *out += content[j];
            i += 2;
            ++j;
            continue;
        }
        if (normalized && (c == '\t' || c == '\n' || c == '\r')) {
            *out += content[j];
            ++i;
            ++j;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

RNVPlaylistLinks M3UParser::parse() {
    static const platform::Regex& comment = compiled("^[\t ]*#.*");
    static const platform::Regex& entry = compiled("[\t ]*([^\t ]+).*");
    RNVPlaylistLinks links;
    forEachLine(m_body, [&](std::string_view line) {
        if (comment.matches(line)) return;
        if (auto m = entry.firstMatch(line); m && m->groups.size() > 1 && m->groups[1]) AddLink(*m->groups[1], links);
    });
    return links;
}

RNVPlaylistLinks PLSParser::parse() {
    static const platform::Regex& file = compiled("[\t ]*File[^=]*=(.*)");
    RNVPlaylistLinks links;
    forEachLine(m_body, [&](std::string_view line) {
        if (auto m = file.firstMatch(line); m && m->groups.size() > 1 && m->groups[1]) AddLink(*m->groups[1], links);
    });
    return links;
}

ASXParser::ASXParser(std::string body) : ASXParser(std::move(body), kLinkExpression, nullptr, kFallbackPattern) {}

// Each step needs the handle made by the one before, so a failure records the error and returns;
// the destructor frees what was made until then. The lowered copy is built from m_body because
// body has already been moved from.
ASXParser::ASXParser(std::string body, const char* linkExpression, const char* titleExpression,
                     const char* fallbackPattern)
    : BaseParser(std::move(body)), m_lowerBody(platform::asciiLowercased(m_body)) {
    InitializeParsers();
    m_pParserCtx = xmlNewParserCtxt();
    if (!m_pParserCtx) {
        fail("Error: unable to create parser context");
        return;
    }
    xmlSetGenericErrorFunc(nullptr, &discardXmlMessage);
    // Recover from bad markup; never touch the network and never substitute entities or load DTDs.
    const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // libxml2 takes the length as an int, so a larger body is parsed only up to INT_MAX bytes.
    const int size = m_lowerBody.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                                            : static_cast<int>(m_lowerBody.size());
    m_pDoc = xmlCtxtReadMemory(m_pParserCtx, m_lowerBody.data(), size, nullptr, nullptr, options);
    if (!m_pDoc) {
        fail("Error: unable to create document");
        return;
    }
    m_pXPathCtx = xmlXPathNewContext(m_pDoc);
    if (!m_pXPathCtx) {
        fail("Error: unable to create new XPath context");
        return;
    }

    // XML names are case-sensitive and the tree holds lowered ones, so the expression must be
    // lowered too: "trackList" becomes "tracklist".
    const std::string linkXPath = platform::asciiLowercased(linkExpression);
    m_pXPathObj = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(linkXPath.c_str()), m_pXPathCtx);
    if (!m_pXPathObj) {
        fail("Error: unable to evaluate xpath expression");
        return;
    }
    collect(true);
    if (titleExpression) {
        const std::string titleXPath = platform::asciiLowercased(titleExpression);
        // collect() reads m_pXPathObj, so the links must be gathered before the title result takes
        // its place.
        xmlXPathFreeObject(m_pXPathObj);
        m_pXPathObj = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(titleXPath.c_str()), m_pXPathCtx);
        if (m_pXPathObj) collect(false);
    }

    // Each fallback runs only while no link has been found. They search m_body, not the lowered
    // copy, so letter case counts.
    if (m_links.empty()) applyPattern(compiled(fallbackPattern));
    // INI-style reference lists.
    if (m_links.empty()) applyPattern(compiled("[\t ]*Ref[^=]*=(.*)"));
    // The test stands outside the loop, so a body that mixes schemes gives the links of all of
    // them, grouped by scheme.
    if (m_links.empty()) {
        for (const char* p : {"(http://.*)", "(https://.*)", "(mms://.*)", "(mmsh://.*)", "(mmst://.*)",
                              "(rtsp://.*)", "(rtmp://.*)"})
            applyPattern(compiled(p));
    }
}

// Frees in reverse order of creation, since the XPath result points at nodes of the document. The
// parser context does not own the document, which needs its own call.
ASXParser::~ASXParser() {
    if (m_pXPathObj) xmlXPathFreeObject(m_pXPathObj);
    if (m_pXPathCtx) xmlXPathFreeContext(m_pXPathCtx);
    if (m_pDoc) xmlFreeDoc(m_pDoc);
    if (m_pParserCtx) xmlFreeParserCtxt(m_pParserCtx);
}

void ASXParser::fail(const char* text) {
    m_error = text;
    m_bError = true;
}

// Handles the current XPath result, whose node set may be null when nothing matched. Text that
// cannot be found again in the body is skipped.
void ASXParser::collect(bool asLinks) {
    xmlNodeSetPtr nodes = m_pXPathObj->nodesetval;
    if (!nodes) return;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlChar* content = xmlNodeGetContent(nodes->nodeTab[i]);
        if (!content) continue;
        std::string text(reinterpret_cast<const char*>(content));
        xmlFree(content);
        if (text.empty()) continue;
        // Take the text back from the body as received, for its letter case.
        std::string original;
        if (!findInBody(text, &original)) continue;
        if (asLinks)
            AddLink(original, m_links);
        else
            m_titles.push_back(std::move(original));
    }
}

// Finds the last place in the body that holds the text read from the tree, first literally, then
// allowing for escapes. A hit at offset 0 is refused, as node text has markup before it.
bool ASXParser::findInBody(const std::string& text, std::string* original) const {
    const std::size_t pos = lastOccurrence(m_lowerBody, text);
    if (pos != std::string::npos) {
        if (pos == 0) return false;
        *original = m_body.substr(pos, text.size());
        return true;
    }
    // Not there as read: the author escaped some of it (an ampersand in a link, most often).
    // What comes before the first character that may have been escaped or normalised stands in
    // the body as read: only its places are tried.
    std::size_t plain = 0;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80 &&
           std::string_view("&<>\"' \t\n\r").find(text[plain]) == std::string_view::npos)
        ++plain;
    const std::string_view anchor = std::string_view(text).substr(0, plain);
    // The text starts with a character that may be escaped, so every offset from the end down to 1
    // is tried.
    if (anchor.empty()) {
        for (std::size_t p = m_lowerBody.size(); p-- > 1;)
            if (matchesEscaped(m_lowerBody, m_body, p, text, original)) return true;
        return false;
    }
    std::string_view before = m_lowerBody;
    for (;;) {
        const std::size_t p = lastOccurrence(before, anchor);
        if (p == std::string_view::npos || p == 0) return false;
        if (matchesEscaped(m_lowerBody, m_body, p, text, original)) return true;
        // Cuts off just the last byte of this hit, so an overlapping earlier one can still be
        // found: with p = 40 and 13 anchor bytes, 52 remain and the next hit starts at 39 or
        // before.
        before = before.substr(0, p + anchor.size() - 1);
    }
}

// Offers every group of every match to AddLink, continuing behind each match and by at least one
// byte, so that the loop always advances.
void ASXParser::applyPattern(const platform::Regex& pattern) {
    std::string_view rest(m_body);
    while (!rest.empty()) {
        auto m = pattern.firstMatch(rest);
        if (!m) break;
        for (std::size_t g = 1; g < m->groups.size(); ++g)
            if (m->groups[g]) AddLink(*m->groups[g], m_links);
        rest.remove_prefix(m->position + std::max<std::size_t>(m->length, 1));
    }
}

// Unprefixed XPath names match only elements without a namespace, so a playlist that declares a
// default one gets its links from the fallback pattern.
XSPFParser::XSPFParser(std::string body)
    : ASXParser(std::move(body), "/playlist/trackList/track/location", nullptr, "<[^l]*location[^>]*>([^<]+)<.*") {}

// Titles and links do not share indexes: an item without an enclosure still adds its title, and
// one http link adds three entries.
RSSParser::RSSParser(std::string body)
    : ASXParser(std::move(body), "//*[name()='item']/enclosure/@url", "//*[name()='item']/title",
                "<[^e]*enclosure[^\"]+\"([^\"]+)\"") {}

// The fallback takes the first quoted value after "audio", whichever attribute it belongs to;
// AddLink then drops it unless it is a stream link.
SMILParser::SMILParser(std::string body)
    : ASXParser(std::move(body), "/smil/body/seq/audio/@href", nullptr, "<[^a]*audio[^\"]+\"([^\"]+)") {}

}  // namespace RNV::Player::Playlists::Parsers
