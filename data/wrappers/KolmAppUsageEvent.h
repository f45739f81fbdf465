#pragma once

#include "data/model/DataModel.h"
#include "data/wrappers/KolmBase.h"

#include <vector>

// One stored row of a usage session: its start row or its end row.
class KolmAppUsageEvent : public KolmBase {
public:
    static std::shared_ptr<KolmAppUsageEvent> create() {
        return std::shared_ptr<KolmAppUsageEvent>(new KolmAppUsageEvent);
    }
    static std::shared_ptr<KolmAppUsageEvent> createFromAppUsageEvent(const RNV::Data::AppUsageEvt& event);

    // Session objects of the usage upload: one {"start_date", "end_date"} per session id, each date
    // the empty text until a row of that kind is seen (a later row of a kind wins). Sessions come in
    // the order of their first row. Rows whose session id or date could not be read are skipped.
    static nlohmann::json jsonDataFromAppUsageEvents(const std::vector<std::shared_ptr<KolmAppUsageEvent>>& events);

    KOLM_PROPERTY(std::optional<std::string>, sessionId, setSessionId)
    // "" for the end row of a session that never ended.
    KOLM_PROPERTY(std::optional<std::string>, date, setDate)
    // false for the session's start row, true for its end row.
    KOLM_PROPERTY(bool, startUp, setStartUp)

    std::string className() const override { return "KolmAppUsageEvent"; }
    std::string description() const override;

protected:
    KolmAppUsageEvent() = default;
};
