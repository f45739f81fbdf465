/*
 * Builds chart songs from the two stored forms and turns a KolmTop into a KolmMusic. The two
 * classes keep their picture in different fields: stored tops fill imageURL, while both KolmMusic
 * conversions fill imageLargeURL.
 */
#include "data/wrappers/KolmTop.h"

using kolm::describe;

std::shared_ptr<KolmTop> KolmTop::createFromTop(const RNV::Data::Top& top) {
    auto object = create();
    object->setTitle(stringFromUTF8CString(top.name.c_str()));
    object->setSubTitle(stringFromUTF8CString(top.artist.c_str()));
    object->setStreamURL(stringFromUTF8CString(top.stream_url.c_str()));
    object->setItunesUrl(stringFromUTF8CString(top.itunes_url.c_str()));
    object->setImageURL(stringFromUTF8CString(top.image_url.c_str()));
    object->setObjectID(top.id);
    return object;
}

// KolmMusic inherits this text, and the virtual className() makes it print its own name. Its
// imageLargeURL is not shown.
std::string KolmTop::description() const {
    return kolm::join({"<", className(), " name=", describe(title()), ", artist=", describe(subTitle()),
                       ", streamUrl=", describe(streamURL()), ", itunesUrl=", describe(itunesUrl()), ", imageUrl=",
                       describe(imageURL()), ", identifier=", std::to_string(objectID().value_or(0)), ">"});
}

std::shared_ptr<KolmMusic> KolmMusic::createFromMusic(const RNV::Data::Music& music) {
    auto object = create();
    object->setTitle(stringFromUTF8CString(music.name.c_str()));
    object->setSubTitle(stringFromUTF8CString(music.artist.c_str()));
    object->setStreamURL(stringFromUTF8CString(music.stream_url.c_str()));
    object->setItunesUrl(stringFromUTF8CString(music.itunes_url.c_str()));
    object->setImageLargeURL(stringFromUTF8CString(music.image_url.c_str()));
    object->setObjectID(music.id);
    object->setCountryCode(stringFromUTF8CString(music.country_code.c_str()));
    return object;
}

// Nationality, release date and times are not copied. A KolmMusic is accepted as the source too,
// but its country is not taken over.
std::shared_ptr<KolmMusic> KolmMusic::createFromTop(const KolmTop& top) {
    auto object = create();
    object->setTitle(top.title());
    object->setSubTitle(top.subTitle());
    object->setStreamURL(top.streamURL());
    object->setItunesUrl(top.itunesUrl());
    object->setObjectID(top.objectID());
    // A song with only imageURL set passes that on as the large image; if both are missing, the
    // result stays missing.
    object->setImageLargeURL(top.imageLargeURL() ? top.imageLargeURL() : top.imageURL());
    return object;
}
