/*
 * Turns a stored podcast into a playable object, leaving its stream URL and total time unset.
 */
#include "data/wrappers/KolmPodcastEpisode.h"

std::shared_ptr<KolmPodcastEpisode> KolmPodcastEpisode::createFromPodcast(const RNV::Data::Podcast& podcast) {
    auto object = create();
    // Both strings are used twice below, so moving one into its first setter would empty the
    // second field.
    auto name = stringFromUTF8CString(podcast.name.c_str());
    auto artist = stringFromUTF8CString(podcast.artist.c_str());
    object->setParentTitle(name);
    object->setParentSubtitle(artist);
    object->setTitle(name);
    object->setSubTitle(artist);
    object->setImageURL(stringFromUTF8CString(podcast.image_url.c_str()));
    object->setParentID(podcast.id);
    object->setObjectID(podcast.id);
    object->setCountry_code(stringFromUTF8CString(podcast.country_code.c_str()));
    return object;
}
