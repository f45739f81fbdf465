#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A URL parsed and validated with libcurl's URL parser. Only absolute URLs with a scheme parse.
// Threads: a value type; copies may be used on any thread.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);
    // Builds a file URL for a local path the program itself hands over.
    static std::optional<Url> fromFilePath(std::string_view absolutePath);

    const std::string& str() const { return m_text; }
    const std::string& scheme() const { return m_scheme; }  // lower case
    const std::string& host() const { return m_host; }
    std::optional<uint16_t> port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::string& query() const { return m_query; }
    bool isHttp() const { return m_scheme == "http" || m_scheme == "https"; }

    // Percent-escapes a text for use as a query value.
    static std::string escape(std::string_view text);

    bool operator==(const Url& other) const { return m_text == other.m_text; }

private:
    std::string m_text, m_scheme, m_host, m_path, m_query;
    std::optional<uint16_t> m_port;
};

}  // namespace platform
