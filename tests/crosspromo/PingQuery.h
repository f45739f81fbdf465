#pragma once

#include <map>
#include <string>

// The key-value pairs of a ping's query as sent (values left escaped); a key without "=" has the
// empty value.
using PingQuery = std::map<std::string, std::string>;

inline PingQuery pingQueryMap(const std::string& query) {
    PingQuery pairs;
    std::size_t start = 0;
    while (!query.empty() && start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        std::size_t equals = pair.find('=');
        pairs[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
        start = end + 1;
    }
    return pairs;
}
