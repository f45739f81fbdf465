/*
 * Converts a stored last-played stream into a wrapper and prints it. Numbers are copied directly,
 * while the URL goes through a C-string pointer.
 */
#include "data/wrappers/KolmLastOpenURL.h"

using kolm::describe;

std::shared_ptr<KolmLastOpenURL> KolmLastOpenURL::createFromLastOpenURL(const RNV::Data::LastOpenURL& lastOpenURL) {
    auto object = create();
    object->setRadioID(lastOpenURL.radio);
    object->setStreamID(lastOpenURL.stream);
    object->setIdentifier(lastOpenURL.id);
    // Only a char pointer is passed, so text after an embedded NUL is lost.
    object->setStreamUrl(stringFromUTF8CString(lastOpenURL.stream_url.c_str()));
    return object;
}

std::string KolmLastOpenURL::description() const {
    return kolm::join({"<", className(), " identifier=", std::to_string(identifier()),
                       ", radioID=", std::to_string(radioID()), ", streamID=", std::to_string(streamID()),
                       ", streamUrl=", describe(streamUrl()), ">"});
}
