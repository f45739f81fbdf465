#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

#include <vector>

// One stream of a station.
class KolmStream : public KolmBase {
public:
    static std::shared_ptr<KolmStream> create() { return std::shared_ptr<KolmStream>(new KolmStream); }
    // The URL as stored; the data provider replaces it with the plain URL.
    static std::shared_ptr<KolmStream> createFromStream(const RNV::Data::Stream& stream);

    KOLM_PROPERTY(std::optional<int64_t>, identifier, setIdentifier)
    KOLM_PROPERTY(std::optional<int64_t>, quality, setQuality)
    KOLM_PROPERTY(std::optional<int64_t>, rank, setRank)
    KOLM_PROPERTY(std::optional<std::string>, streamURL, setStreamURL)

    // Numeric rank order, highest first: a higher rank answers Ascending. Equal ranks fall back to
    // the identifier, lower first, so that a station's stream list always has the same order
    // (callers use a stream's position in it). A missing number counts as 0.
    KolmComparisonResult compareTo(const KolmStream& other) const;
    // Sorts with compareTo.
    static void sortByRank(std::vector<std::shared_ptr<KolmStream>>& streams);

    std::string className() const override { return "KolmStream"; }
    std::string description() const override;

protected:
    KolmStream() = default;
};

// A broadcast frequency of a station in a city.
class KolmFrequency : public KolmBase {
public:
    static std::shared_ptr<KolmFrequency> create() { return std::shared_ptr<KolmFrequency>(new KolmFrequency); }
    static std::shared_ptr<KolmFrequency> createFromFrequency(const RNV::Data::Frequency& frequency);

    KOLM_PROPERTY(std::optional<std::string>, frequency, setFrequency)
    KOLM_PROPERTY(std::optional<int64_t>, cityID, setCityID)

    std::string className() const override { return "KolmFrequency"; }
    std::string description() const override;

protected:
    KolmFrequency() = default;
};
