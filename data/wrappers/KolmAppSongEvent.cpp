/*
 * Carries one heard song from its stored row to the usage upload. The dates are parsed into time
 * points on the way in and written as ISO 8601 text again on the way out, so an unreadable date
 * drops its key from the JSON.
 */
#include "data/wrappers/KolmAppSongEvent.h"
#include "platform/foundation/DateText.h"

using platform::DateText;

std::shared_ptr<KolmAppSongEvent> KolmAppSongEvent::createFromAppSongEvent(const RNV::Data::AppSongEvt& event) {
    auto object = create();
    object->setRadio(static_cast<int64_t>(event.radio));
    object->setSong(static_cast<int64_t>(event.song));
    object->setStartDate(DateText::fromIso8601(event.start_date));
    object->setEndDate(DateText::fromIso8601(event.end_date));
    object->setMetadata(stringFromUTF8CString(event.metadata.c_str()));
    // The stored number becomes a bool: 0 is false, other values are true.
    object->setWasZapping(event.was_zapping != 0);
    return object;
}

nlohmann::json KolmAppSongEvent::jsonData() const {
    nlohmann::json json = nlohmann::json::object();
    if (startDate()) json["start_date"] = DateText::iso8601String(*startDate());
    if (endDate()) json["end_date"] = DateText::iso8601String(*endDate());
    if (metadata()) json["metadata"] = *metadata();
    json["song_id"] = song();
    json["radio_id"] = radio();
    json["was_zapping"] = wasZapping();
    return json;
}

bool KolmAppSongEvent::isEqual(const KolmBase& other) const {
    const auto* event = dynamic_cast<const KolmAppSongEvent*>(&other);
    if (!event || !metadata() || !event->metadata()) return false;
    // Dates, song id and the zapping flag are not compared: the same title on the same radio at
    // 10:00 and at 12:00 counts as equal.
    return radio() == event->radio() && *metadata() == *event->metadata();
}

std::string KolmAppSongEvent::description() const { return kolm::describe(metadata()); }
