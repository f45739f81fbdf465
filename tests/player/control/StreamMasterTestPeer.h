/*
 * Lets tests put a master into a resolved state directly and compare its candidates as plain
 * tuples. The peer forwards to the master's own resolution steps, candidatesOf turns the result
 * into tuples, and variantsOf with the + operator builds the expected lists.
 */
#pragma once

#include "player/control/RNVKolmPlayerStreamMaster.h"

#include <string>
#include <tuple>
#include <vector>

// Reaches the master's resolution steps without a playlist server, for entries no parser makes.
class RNVKolmPlayerStreamMasterTestPeer {
public:
    static void resolveWithLinks(RNVKolmPlayerStreamMaster& master, const RNVKolmPlayerStreamMaster::Links& links) {
        master.resolveWithLinks(links);
    }
    static void resolveWithVariants(RNVKolmPlayerStreamMaster& master) { master.resolveWithVariants(); }
};

namespace mastertest {

// A candidate as the tests compare it: URL text ("" for none), group, title.
using Candidate = std::tuple<std::string, int64_t, std::string>;

// Reads without consuming. An unresolved master and an emptied one both give an empty vector, so
// tests tell them apart with isResolved.
inline std::vector<Candidate> candidatesOf(const RNVKolmPlayerStreamMaster& master) {
    std::vector<Candidate> out;
    for (const auto& s : master.resolvedStreams().value_or(RNVKolmPlayerStreamMaster::Streams{})) {
        const auto url = s->URL();
        // A missing group becomes -99 so that it cannot pass for group 0; a missing title looks
        // the same as an empty one.
        out.emplace_back(url ? url->str() : "", s->replacedStreamID().value_or(-99), s->title().value_or(""));
    }
    return out;
}

inline std::vector<Candidate> variantsOf(const std::string& url, int64_t group = 1, const std::string& title = "") {
    auto replaced = [&](const std::string& to) {
        std::string t = url;
        for (std::size_t p = 0; (p = t.find("http://", p)) != std::string::npos; p += to.size()) t.replace(p, 7, to);
        return t;
    };
    return {{url, group, title}, {replaced("mmsh://"), group, title}, {replaced("mmst://"), group, title}};
}

// Argument-dependent lookup searches only std for these types, so callers need the using directive
// for mastertest.
inline std::vector<Candidate> operator+(std::vector<Candidate> a, const std::vector<Candidate>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace mastertest
