#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

#include <chrono>

// One song heard on a station, waiting for the usage upload.
class KolmAppSongEvent : public KolmBase {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static std::shared_ptr<KolmAppSongEvent> create() {
        return std::shared_ptr<KolmAppSongEvent>(new KolmAppSongEvent);
    }
    // Dates are read from their stored ISO 8601 texts; a text that does not parse gives no date.
    static std::shared_ptr<KolmAppSongEvent> createFromAppSongEvent(const RNV::Data::AppSongEvt& event);

    KOLM_PROPERTY(int64_t, radio, setRadio)
    // 0 for events made while listening.
    KOLM_PROPERTY(int64_t, song, setSong)
    // When the title arrived, and when the next one replaced it.
    KOLM_PROPERTY(std::optional<TimePoint>, startDate, setStartDate)
    KOLM_PROPERTY(std::optional<TimePoint>, endDate, setEndDate)
    KOLM_PROPERTY(bool, wasZapping, setWasZapping)
    // The title text as the stream sent it.
    KOLM_PROPERTY(std::optional<std::string>, metadata, setMetadata)

    // "start_date", "end_date" (ISO 8601 texts) and "metadata" only when present; "song_id",
    // "radio_id", "was_zapping" always.
    nlohmann::json jsonData() const;

    // Same radio and the same metadata text (a missing text equals nothing).
    bool isEqual(const KolmBase& other) const override;

    std::string className() const override { return "KolmAppSongEvent"; }
    // The metadata text itself.
    std::string description() const override;

protected:
    KolmAppSongEvent() = default;
};
