/*
 * Declares a banner wrapper that stands outside the KolmBase hierarchy, so it has no className(),
 * description() or isEqual().
 */
#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

// An ad banner: picture and link.
class KolmBanner {
public:
    // Uses new because std::make_shared cannot call the protected constructor.
    static std::shared_ptr<KolmBanner> create() { return std::shared_ptr<KolmBanner>(new KolmBanner); }
    static std::shared_ptr<KolmBanner> createFromBanner(const RNV::Data::Banner& banner);

    KOLM_PROPERTY(std::optional<int64_t>, objectID, setObjectID)
    KOLM_PROPERTY(std::optional<std::string>, imageURL, setImageURL)
    KOLM_PROPERTY(std::optional<std::string>, link, setLink)

protected:
    KolmBanner() = default;
};
