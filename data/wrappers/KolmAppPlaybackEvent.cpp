/*
 * Carries one stream test from its stored row to the usage upload. The row's texts are checked as
 * UTF-8 on the way in, and one that fails becomes a missing value. jsonData() then leaves that key
 * out, while description() prints "(null)" in its place.
 */
#include "data/wrappers/KolmAppPlaybackEvent.h"

using kolm::describe;

std::shared_ptr<KolmAppPlaybackEvent> KolmAppPlaybackEvent::createFromAppPlaybackEvent(
    const RNV::Data::AppPlaybackEvt& event) {
    auto object = create();
    // An empty stored text is valid UTF-8 and so counts as present: it goes out as "" and its key
    // is not dropped.
    object->setStartDate(stringFromUTF8CString(event.start_date.c_str()));
    object->setPlayDate(stringFromUTF8CString(event.play_date.c_str()));
    object->setEndDate(stringFromUTF8CString(event.end_date.c_str()));
    object->setStreamURL(stringFromUTF8CString(event.stream_url.c_str()));
    object->setStream(static_cast<int64_t>(event.stream));
    object->setRadio(static_cast<int64_t>(event.radio));
    // The row keeps its flags as numbers; a value other than 0 counts as true.
    object->setSuccess(event.success != 0);
    object->setHasMetadata(event.metadata != 0);
    object->setErrorCode(event.error_code);
    object->setErrorDomain(stringFromUTF8CString(event.error_domain.c_str()));
    object->setErrorDescription(stringFromUTF8CString(event.error_description.c_str()));
    return object;
}

nlohmann::json KolmAppPlaybackEvent::jsonData() const {
    nlohmann::json json = nlohmann::json::object();
    // The UTF-8 check made when the row was read matters here, since nlohmann's dump() throws by
    // default on a string that is not valid UTF-8.
    if (startDate()) json["connecting_date"] = *startDate();
    if (endDate()) json["end_date"] = *endDate();
    if (errorDomain()) json["error_domain"] = *errorDomain();
    if (errorDescription()) json["error_description"] = *errorDescription();
    if (playDate()) json["start_date"] = *playDate();
    json["has_metadata"] = hasMetadata();
    json["radio_id"] = radio();
    json["stream_id"] = stream();
    json["error_code"] = errorCode();
    json["success"] = success();
    return json;
}

bool KolmAppPlaybackEvent::isEqual(const KolmBase& other) const {
    const auto* event = dynamic_cast<const KolmAppPlaybackEvent*>(&other);
    // The cast gives null for an object of another class. An event without an end date equals
    // nothing, not even itself, so the dereferences below have a value.
    if (!event || !endDate() || !event->endDate()) return false;
    return *endDate() == *event->endDate() && radio() == event->radio() && stream() == event->stream();
}

std::string KolmAppPlaybackEvent::description() const {
    // join() takes views; the temporary strings from describe() and to_string() live until the end
    // of this full expression, long enough for it to copy them.
    return kolm::join({"<KolmAppPlaybackEvent '", success() ? "SUCCES" : "FAILURE", "' testing '",
                       describe(streamURL()), "' of radio ", std::to_string(radio()), " between '",
                       describe(startDate()), "' and '", describe(endDate()), "', Error = (", describe(errorDomain()),
                       ", ", std::to_string(errorCode()), ", ", describe(errorDescription()), ")>"});
}
