#pragma once

#include "platform/foundation/Url.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One playlist entry, handed from a stream master's playlist request to its resolution.
// Made on the request queue and handed whole to the main queue; not shared between threads.
class KolmPlaylistLink {
public:
    static std::shared_ptr<KolmPlaylistLink> create() { return std::shared_ptr<KolmPlaylistLink>(new KolmPlaylistLink); }

    const std::optional<platform::Url>& url() const { return m_url; }
    void setUrl(std::optional<platform::Url> url) { m_url = std::move(url); }
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    // The entry's group from the playlist parser.
    std::optional<int64_t> replacedStreamID() const { return m_replacedStreamID; }
    void setReplacedStreamID(std::optional<int64_t> id) { m_replacedStreamID = id; }

private:
    KolmPlaylistLink() = default;
    std::optional<platform::Url> m_url;
    std::string m_title;
    std::optional<int64_t> m_replacedStreamID;
};
