#pragma once

#include "player/playlists/RNVPlaylists.h"

#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlXPathContext;
struct _xmlXPathObject;
struct _xmlParserCtxt;

namespace platform {
class Regex;
}

namespace RNV::Player::Playlists::Parsers {

// Parsers turn a playlist body into links (through AddLink). They never throw on bad input.
// A parser is used by one thread.
class BaseParser {
public:
    explicit BaseParser(std::string body) : m_body(std::move(body)) {}
    virtual ~BaseParser() = default;
    virtual RNVPlaylistLinks parse() = 0;

protected:
    std::string m_body;
};

class M3UParser : public BaseParser {
public:
    using BaseParser::BaseParser;
    RNVPlaylistLinks parse() override;
};

// RealAudio metadata files list one URL a line, as M3U does.
class RAMParser : public M3UParser {
public:
    using M3UParser::M3UParser;
    RNVPlaylistLinks parse() override { return M3UParser::parse(); }
};

class PLSParser : public BaseParser {
public:
    using BaseParser::BaseParser;
    RNVPlaylistLinks parse() override;
};

// XML playlists: the links an XPath expression finds, else the links of the fallback patterns.
// The document is parsed lower-cased, so the letter case of a found text is taken back from the
// body as received.
class ASXParser : public BaseParser {
public:
    static constexpr const char* kLinkExpression = "/asx/entry/ref/@href";
    static constexpr const char* kFallbackPattern = "<[^r]*ref[^\"]+\"([^\"]+)\"";

    // The parser of ASX documents.
    explicit ASXParser(std::string body);
    ASXParser(std::string body, const char* linkExpression, const char* titleExpression, const char* fallbackPattern);
    ~ASXParser() override;
    ASXParser(const ASXParser&) = delete;
    ASXParser& operator=(const ASXParser&) = delete;

    RNVPlaylistLinks parse() override { return m_links; }
    std::vector<std::string> getTitles() const { return m_titles; }

private:
    void collect(bool asLinks);
    // The last place of a node's text in the body (at a position above 0), read back with the
    // letter case as received and escaped characters as they read.
    bool findInBody(const std::string& text, std::string* original) const;
    void applyPattern(const platform::Regex& pattern);
    void fail(const char* text);

    _xmlDoc* m_pDoc = nullptr;
    _xmlXPathContext* m_pXPathCtx = nullptr;
    _xmlXPathObject* m_pXPathObj = nullptr;
    _xmlParserCtxt* m_pParserCtx = nullptr;
    std::string m_lowerBody;
    std::string m_error;
    bool m_bError = false;
    RNVPlaylistLinks m_links;
    std::vector<std::string> m_titles;
};

class XSPFParser : public ASXParser {
public:
    explicit XSPFParser(std::string body);
};

class RSSParser : public ASXParser {
public:
    explicit RSSParser(std::string body);
};

class SMILParser : public ASXParser {
public:
    explicit SMILParser(std::string body);
};

}  // namespace RNV::Player::Playlists::Parsers
