/*
 * Wraps streams and broadcast frequencies, and puts a station's streams in a repeatable order.
 * sortByRank() deals with null pointers itself and leaves the other pairs to compareTo(), where
 * Ascending means that this stream comes first.
 */
#include "data/wrappers/KolmStream.h"

#include <algorithm>

using kolm::describe;

std::shared_ptr<KolmStream> KolmStream::createFromStream(const RNV::Data::Stream& stream) {
    auto object = create();
    object->setIdentifier(stream.id);
    object->setQuality(stream.quality);
    object->setRank(stream.rank);
    object->setStreamURL(stringFromUTF8CString(stream.url.c_str()));
    return object;
}

// Rank 5 against rank 3 gives Ascending whatever the identifiers are. With equal ranks, identifier
// 9 against 4 gives Descending. A missing rank ties with a rank of 0.
KolmComparisonResult KolmStream::compareTo(const KolmStream& other) const {
    int64_t mine = rank().value_or(0), theirs = other.rank().value_or(0);
    if (mine > theirs) return KolmComparisonResult::Ascending;
    if (mine < theirs) return KolmComparisonResult::Descending;
    int64_t myId = identifier().value_or(0), theirId = other.identifier().value_or(0);
    if (myId < theirId) return KolmComparisonResult::Ascending;
    if (myId > theirId) return KolmComparisonResult::Descending;
    return KolmComparisonResult::Same;
}

void KolmStream::sortByRank(std::vector<std::shared_ptr<KolmStream>>& streams) {
    // Null entries go last rather than being dereferenced.
    std::stable_sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) {
        // True only when a is set and b is null. Two nulls give false both ways and so count as
        // equivalent, which the strict weak ordering of std::stable_sort requires.
        if (!a || !b) return a && !b;
        return a->compareTo(*b) == KolmComparisonResult::Ascending;
    });
}

std::string KolmStream::description() const {
    return kolm::join({"<", className(), " identifier=", describe(identifier()), ", url=", describe(streamURL()),
                       ", quality=", describe(quality()), ", rank=", describe(rank()), ">"});
}

std::shared_ptr<KolmFrequency> KolmFrequency::createFromFrequency(const RNV::Data::Frequency& frequency) {
    auto object = create();
    object->setFrequency(stringFromUTF8CString(frequency.frequency.c_str()));
    object->setCityID(frequency.city);
    return object;
}

std::string KolmFrequency::description() const {
    return kolm::join({"<", className(), " frequency=", describe(frequency()), ", city=", describe(cityID()), ">"});
}
