/*
 * Reads stored session rows and folds them into one JSON object per session, pairing the start and
 * end rows by session id.
 */
#include "data/wrappers/KolmAppUsageEvent.h"

#include <map>

using kolm::describe;

std::shared_ptr<KolmAppUsageEvent> KolmAppUsageEvent::createFromAppUsageEvent(const RNV::Data::AppUsageEvt& event) {
    auto object = create();
    object->setDate(stringFromUTF8CString(event.date.c_str()));
    object->setSessionId(stringFromUTF8CString(event.session_id.c_str()));
    object->setStartUp(event.startup != 0);
    return object;
}

nlohmann::json KolmAppUsageEvent::jsonDataFromAppUsageEvents(
    const std::vector<std::shared_ptr<KolmAppUsageEvent>>& events) {
    nlohmann::json sessions = nlohmann::json::array();
    std::map<std::string, std::size_t> indexOfSession;
    for (const auto& event : events) {
        if (!event || !event->sessionId() || !event->date()) continue;
        // try_emplace leaves a known id's index alone. For rows A start, B start, A end, A gets 0
        // and B gets 1, and the last row fills entry 0. Indexes stay valid when push_back moves
        // the array's elements.
        auto [it, added] = indexOfSession.try_emplace(*event->sessionId(), sessions.size());
        // Each inner pair begins with a string, so nlohmann builds an object here, not an array of
        // arrays.
        if (added) sessions.push_back({{"start_date", ""}, {"end_date", ""}});
        sessions[it->second][event->startUp() ? "end_date" : "start_date"] = *event->date();
    }
    return sessions;
}

std::string KolmAppUsageEvent::description() const {
    return kolm::join({"<KolmAppUsageEvent ", startUp() ? "END" : "BEGIN", " session with ID ", describe(sessionId()),
                       " at ", describe(date()), ">"});
}
