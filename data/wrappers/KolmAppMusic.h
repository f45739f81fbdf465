#pragma once

#include "data/wrappers/KolmStreamableObject.h"

// A piece of music shipped with the application.
class KolmAppMusic : public KolmScrubbableObject {
public:
    static std::shared_ptr<KolmAppMusic> create() { return std::shared_ptr<KolmAppMusic>(new KolmAppMusic); }
    // "title", "author", "image", "wikipedia", "id", "filename", "free"; listen is set. A member of
    // another type than expected is left out.
    static std::shared_ptr<KolmAppMusic> createFromJson(const nlohmann::json& dictionary);

    KOLM_PROPERTY(std::optional<std::string>, image, setImage)
    KOLM_PROPERTY(std::optional<std::string>, info, setInfo)
    KOLM_PROPERTY(std::optional<std::string>, filename, setFilename)
    KOLM_PROPERTY(bool, listen, setListen)
    KOLM_PROPERTY(bool, free, setFree)

    std::optional<std::string> classDescription() const override { return "AppMusic"; }
    std::string className() const override { return "KolmAppMusic"; }

protected:
    KolmAppMusic() = default;
};
