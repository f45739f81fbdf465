/*
 * Wraps a stored recording as a playable object and prints it. The row supplies a file name, not a
 * stream URL.
 */
#include "data/wrappers/KolmRecord.h"

using kolm::describe;

std::shared_ptr<KolmRecord> KolmRecord::createFromRecord(const RNV::Data::Record& record) {
    auto object = create();
    object->setTitle(stringFromUTF8CString(record.name.c_str()));
    object->setFileName(stringFromUTF8CString(record.file_name.c_str()));
    // Until a caller sets the URL, isEqual() answers false for this recording, even against
    // itself.
    object->setStreamURL(std::nullopt);
    object->setRecordDate(stringFromUTF8CString(record.record_date.c_str()));
    object->setImageURL(stringFromUTF8CString(record.image_url.c_str()));
    object->setObjectID(record.id);
    object->setMusicID(record.top_id);
    return object;
}

std::string KolmRecord::description() const {
    // A missing id prints as 0 here.
    return kolm::join({"<", className(), " name=", describe(title()), ", fileName=", describe(fileName()),
                       ", imageUrl=", describe(imageURL()), ", identifier=", std::to_string(objectID().value_or(0)),
                       ">"});
}
