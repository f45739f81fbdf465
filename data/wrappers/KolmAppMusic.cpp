/*
 * Builds a music object from one JSON dictionary, renaming some members on the way: "author"
 * becomes the subtitle and "wikipedia" the info.
 */
#include "data/wrappers/KolmAppMusic.h"

std::shared_ptr<KolmAppMusic> KolmAppMusic::createFromJson(const nlohmann::json& dictionary) {
    auto object = create();
    object->setTitle(kolm::textValue(dictionary, "title"));
    object->setSubTitle(kolm::textValue(dictionary, "author"));
    object->setImage(kolm::textValue(dictionary, "image"));
    object->setInfo(kolm::textValue(dictionary, "wikipedia"));
    object->setObjectID(kolm::integerValue(dictionary, "id"));
    object->setFilename(kolm::textValue(dictionary, "filename"));
    object->setListen(true);
    // boolValue also takes numbers, so 1 counts as true and a missing member as false.
    object->setFree(kolm::boolValue(dictionary, "free"));
    return object;
}
