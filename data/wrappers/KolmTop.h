#pragma once

// Chart songs: KolmTop from the charts and the tops table, KolmMusic with its country.

#include "data/model/DataModel.h"
#include "data/wrappers/KolmStreamableObject.h"

#include <chrono>

class KolmTop : public KolmScrubbableObject {
public:
    static std::shared_ptr<KolmTop> create() { return std::shared_ptr<KolmTop>(new KolmTop); }
    static std::shared_ptr<KolmTop> createFromTop(const RNV::Data::Top& top);

    KOLM_PROPERTY(std::optional<std::string>, itunesUrl, setItunesUrl)
    // Filled by the charts client.
    KOLM_PROPERTY(std::optional<std::string>, imageLargeURL, setImageLargeURL)
    KOLM_PROPERTY(std::optional<std::string>, artistNationality, setArtistNationality)
    KOLM_PROPERTY(std::optional<std::chrono::system_clock::time_point>, releaseDate, setReleaseDate)

    bool isRegisterable() const override { return true; }
    std::optional<std::string> classDescription() const override { return "Top"; }
    std::string className() const override { return "KolmTop"; }
    std::string description() const override;

protected:
    KolmTop() = default;
};

class KolmMusic : public KolmTop {
public:
    static std::shared_ptr<KolmMusic> create() { return std::shared_ptr<KolmMusic>(new KolmMusic); }
    // The image URL goes to imageLargeURL; imageURL stays missing.
    static std::shared_ptr<KolmMusic> createFromMusic(const RNV::Data::Music& music);
    // Copies a chart song; imageLargeURL falls back to its imageURL. The caller sets countryCode.
    static std::shared_ptr<KolmMusic> createFromTop(const KolmTop& top);

    KOLM_PROPERTY(std::optional<std::string>, countryCode, setCountryCode)

    std::string className() const override { return "KolmMusic"; }

protected:
    KolmMusic() = default;
};
