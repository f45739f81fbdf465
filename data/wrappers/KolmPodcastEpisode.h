#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmStreamableObject.h"

// A podcast; built from a stored podcast it stands for the podcast itself (parent and own fields
// are the same).
class KolmPodcastEpisode : public KolmScrubbableObject {
public:
    static std::shared_ptr<KolmPodcastEpisode> create() {
        return std::shared_ptr<KolmPodcastEpisode>(new KolmPodcastEpisode);
    }
    static std::shared_ptr<KolmPodcastEpisode> createFromPodcast(const RNV::Data::Podcast& podcast);

    KOLM_PROPERTY(std::optional<std::string>, parentTitle, setParentTitle)
    KOLM_PROPERTY(std::optional<std::string>, parentSubtitle, setParentSubtitle)
    KOLM_PROPERTY(std::optional<int64_t>, parentID, setParentID)
    KOLM_PROPERTY(std::optional<std::string>, country_code, setCountry_code)

    std::optional<std::string> classDescription() const override { return "Podcast"; }
    std::string className() const override { return "KolmPodcastEpisode"; }

protected:
    KolmPodcastEpisode() = default;
};
