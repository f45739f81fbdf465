// Playlist fetch, type detection and link extraction.
#include "player/playlists/RNVPlaylists.h"

#include "player/core/RNVException.h"
#include "player/core/RNVNetworkRequest.h"
#include "player/core/RNVOutsideText.h"
#include "player/playlists/RNVPlaylistParsers.h"

#include <initializer_list>
#include <memory>

namespace RNV::Player::Playlists {

namespace {

// Substring search, case-sensitive: a type with parameters, such as "audio/x-mpegurl;
// charset=utf-8", still matches "audio/x-mpegurl".
bool containsAny(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (text.find(p) != std::string::npos) return true;
    return false;
}

// Whole-text comparison: unlike containsAny, a value with "; charset=utf-8" after it does not
// match.
bool equalsAny(const std::string& text, std::initializer_list<const char*> values) {
    for (const char* v : values)
        if (text == v) return true;
    return false;
}

// The first match wins and the Content-Type goes before the URL: a ".pls" address served as
// "text/xml" is classified as RSS, while the same address served as "text/plain" reaches the URL
// tests and becomes PLS.
PlaylistType classify(const std::string& contentType, const std::string& url) {
    if (containsAny(contentType, {"audio/mpeg-url", "audio/x-mpegurl", "audio/playlist", "video/vnd.mpegurl"}))
        return PlaylistType_M3U;
    if (containsAny(contentType, {"video/x-ms-wvx", "audio/x-ms-wax", "video/x-ms-asf", "video/x-ms-wmx"}))
        return PlaylistType_ASX;
    if (containsAny(contentType, {"audio/scpls", "audio/x-scpls", "application/pls+xml"})) return PlaylistType_PLS;
    if (containsAny(contentType, {"application/x-smil", "application/vnd.ms-wpl", "application/smil"}))
        return PlaylistType_SMIL;
    if (containsAny(contentType, {"audio/x-pn-realaudio"})) return PlaylistType_RAM;
    if (containsAny(contentType, {"application/xspf+xml"})) return PlaylistType_XSPF;
    // The general XML types count as RSS too, whatever the document's root element turns out to
    // be.
    if (containsAny(contentType, {"application/rss+xml", "application/xml", "text/xml"})) return PlaylistType_RSS;
    // The types from here down to AMZ are recognised, but GetLinksFromPlaylist has no parser case
    // for them and ends in its default branch.
    if (contentType == "text/uri-list") return PlaylistType_RA;
    if (equalsAny(contentType, {"text/x-google-video-pointer", "text/google-video-pointer"})) return PlaylistType_GVP;
    if (contentType == "audio/x-iriver-pla") return PlaylistType_PLA;
    if (contentType == "application/atom+xml") return PlaylistType_ATOM;
    if (contentType == "text/x-opml+xml") return PlaylistType_OPML;
    if (contentType == "audio/x-amzxml") return PlaylistType_AMZ;
    // Searched anywhere in the URL, so ".m3u8" and "list.m3u?id=1" match as well.
    if (url.find(".m3u") != std::string::npos) return PlaylistType_M3U;
    if (url.find(".pls") != std::string::npos) return PlaylistType_PLS;
    return PlaylistType_Unsupported;
}

// Performs the request; a failure or a status other than 200 throws code 14.
void performOrThrow(RNVNetworkRequest& request, const std::atomic<bool>* cancel, RequestContext* context) {
    request.setCancelFlag(cancel);
    if (context && context->deadline) request.setDeadline(*context->deadline);
    const bool ok = request.perform();
    // Filled in before either throw below, so a caller that catches the exception can still read
    // the status and tell a timeout from another failure.
    if (context) {
        context->responseCode = request.m_responseCode;
        context->timedOut = request.timedOut();
    }
    if (!ok) ThrowException(request.m_errorBuffer, ExceptionDomainPlaylists, ExceptionCodeNetworkError);
    // Other success codes, such as 204 or 206, are refused too.
    if (request.m_responseCode != 200)
        ThrowException("Invalid network response code: " + std::to_string(request.m_responseCode),
                       ExceptionDomainPlaylists, ExceptionCodeNetworkError);
}

}  // namespace

PlaylistType GetPlaylistType(const char* url, std::optional<std::string>* contentTypeOut,
                             const std::atomic<bool>* cancel, RequestContext* context) {
    const std::string urlText = url ? url : "";
    RNVNetworkRequest request(urlText, true);
    performOrThrow(request, cancel, context);
    // Reached only when the request succeeded: after a throw the caller's value is as it was.
    if (contentTypeOut) *contentTypeOut = request.m_contentType;
    return classify(request.m_contentType, urlText);
}

RNVPlaylistLinks GetLinksFromPlaylist(PlaylistType type, const char* url, const char* contentType,
                                      const std::atomic<bool>* cancel, RequestContext* context) {
    const char* name = GetPlaylistName(type);
    // Checked before any request is made. The null name catches values outside the enum, which the
    // type comparison alone would let through.
    if (type == PlaylistType_Unsupported || !name)
        ThrowException(std::string("Unsupported playlist with content type: ") + (contentType ? contentType : "<null>"),
                       ExceptionDomainPlaylists, ExceptionCodeUnsupportedType);

    RNVNetworkRequest request(url ? url : "", false);
    // RSS gets 524288 bytes, the other types 65536. The cap must be set before the request is
    // performed.
    request.m_sizeCap = type == PlaylistType_RSS ? kRSSBodyCap : kPlaylistBodyCap;
    performOrThrow(request, cancel, context);

    // A body cut by the cap ends inside a line: what follows its last line break is a fragment
    // (a link cut short would still look valid).
    if (request.m_truncated) {
        // With "a\nbc" the last break is at 1, so the size becomes 2 and "a\n" stays. A cut body
        // without a line break is emptied.
        const std::size_t lastBreak = request.m_body.rfind('\n');
        request.m_body.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    }
    // The body is read as a C string: up to its first zero byte.
    std::string body(request.m_body.c_str());
    RNVPlaylistLinks links;
    switch (type) {
    case PlaylistType_M3U: links = Parsers::M3UParser(body).parse(); break;
    case PlaylistType_RAM: links = Parsers::RAMParser(body).parse(); break;
    case PlaylistType_PLS: links = Parsers::PLSParser(body).parse(); break;
    case PlaylistType_SMIL: links = Parsers::SMILParser(body).parse(); break;
    case PlaylistType_ASX: links = Parsers::ASXParser(body).parse(); break;
    case PlaylistType_XSPF: links = Parsers::XSPFParser(body).parse(); break;
    case PlaylistType_RSS: {
        Parsers::RSSParser parser(body);
        links = parser.parse();
        const auto titles = parser.getTitles();
        // Counts the runs of neighbouring links that share a group: groups 1, 1, 2 make two runs.
        std::size_t runs = 0;
        for (std::size_t i = 0; i < links.size(); ++i)
            if (i == 0 || links[i].group != links[i - 1].group) ++runs;
        // Titles are matched to runs by position alone, so they are set only when the counts
        // agree. If an item lacks a title, or AddLink dropped its link, a title could land on the
        // wrong entry; all links then keep an empty title.
        if (!links.empty() && runs == titles.size()) {
            std::size_t run = 0;
            for (std::size_t i = 0; i < links.size(); ++i) {
                if (i > 0 && links[i].group != links[i - 1].group) ++run;
                // All variants of an entry get the same title; one that cannot be converted
                // becomes empty.
                links[i].title = UTF8FromOutsideText(titles[run]).value_or("");
            }
        }
        if (!links.empty()) {
            // Only the first entry's variants are returned. This comes after the titles, whose
            // matching needs the runs of the whole feed. The group is copied because erase_if
            // moves elements while it tests them.
            const int64_t first = links.front().group;
            std::erase_if(links, [first](const RNVPlaylistLink& l) { return l.group != first; });
        }
        break;
    }
    default:
        // The body has been fetched by now, so the message can carry the headers and the body of
        // the unhandled format.
        ThrowException(std::string("Missing parser for playlist type: ") + name + "\n >>> Response Headers: \n" +
                           request.m_headers + "\n >>> Response Body: \n" + body,
                       ExceptionDomainPlaylists, ExceptionCodeParserNotImplemented);
    }
    // Keeps the promise that a returned list has at least one link, so callers may use the first
    // without a check.
    if (links.empty())
        ThrowException(std::string("Unable to parse playlist with type: ") + name + "\n", ExceptionDomainPlaylists,
                       ExceptionCodeUnableToParsePlaylist);
    return links;
}

// Makes two requests, one to classify and one for the body, with no cancel flag or deadline. An
// exception from either goes on to the caller.
RNVPlaylistLinks GuessPlaylistTypeAndGetAllLinks(const char* url) {
    std::optional<std::string> contentType;
    const PlaylistType type = GetPlaylistType(url, &contentType);
    return GetLinksFromPlaylist(type, url, contentType ? contentType->c_str() : nullptr);
}

}  // namespace RNV::Player::Playlists
