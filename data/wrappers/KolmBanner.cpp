/*
 * Copies a banner row into a new wrapper, keeping the picture address and link only where they are
 * valid UTF-8.
 */
#include "data/wrappers/KolmBanner.h"

std::shared_ptr<KolmBanner> KolmBanner::createFromBanner(const RNV::Data::Banner& banner) {
    auto object = create();
    object->setObjectID(banner.id);
    object->setImageURL(KolmBase::stringFromUTF8CString(banner.image_url.c_str()));
    object->setLink(KolmBase::stringFromUTF8CString(banner.link.c_str()));
    return object;
}
