#pragma once

#include <functional>
#include <string>

// The step run whenever a listening session may begin (the panel about to open, every play): the
// session hint to the cross-promotion library, the badge cleared (no badge on this desktop), and a
// catalogue refresh if one is due.
//
// Threads: the main thread.
class RNVPossibleSession {
public:
    struct Calls {
        std::function<void()> hintSession;
        std::function<void()> clearBadge;
        std::function<void(const std::string& codename)> catalogueRefreshCheck;
    };
    static constexpr const char* kServerAppCodeName = "quorvel_mac_oas";

    // The real calls: the library's session hint and the data provider's refresh check.
    static Calls systemCalls();

    explicit RNVPossibleSession(Calls calls = systemCalls()) : m_calls(std::move(calls)) {}

    void possibleSession() const;

private:
    Calls m_calls;
};
