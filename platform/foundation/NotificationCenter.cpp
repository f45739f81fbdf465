/*
 * Observers live in entries that their tokens own; the center keeps weak references, so dropping a
 * token is what unsubscribes. A post collects the matching live entries under the center's lock,
 * releases it, then calls each one under that entry's own lock. Observers can therefore post or
 * register from inside a callback without deadlocking on the center.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform {

struct NotificationCenter::Token::Entry {
    std::string name;
    Observer observer;
    // Held while the observer runs; recursive so an observer may drop its own token.
    std::recursive_mutex calling;
    bool alive = true;
};

NotificationCenter::Token::~Token() { reset(); }

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        reset();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

void NotificationCenter::Token::reset() {
    if (!m_entry) return;
    {
        std::lock_guard lock(m_entry->calling);
        // A post on another thread may already hold this entry in its target list, so releasing
        // the pointer alone would not stop the call.
        m_entry->alive = false;
    }
    // The lock is released by now, because this may destroy the entry together with its mutex.
    m_entry.reset();
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
    auto entry = std::make_shared<Token::Entry>();
    entry->name = name;
    entry->observer = std::move(observer);
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [](const auto& weak) { return weak.expired(); });
        m_entries.push_back(entry);
    }
    Token token;
    token.m_entry = std::move(entry);
    return token;
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
    std::vector<std::shared_ptr<Token::Entry>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_entries)
            if (auto entry = weak.lock(); entry && entry->name == name) targets.push_back(std::move(entry));
    }
    Notification notification{name, std::move(userInfo)};
    for (const auto& entry : targets) {
        std::lock_guard lock(entry->calling);
        if (entry->alive) entry->observer(notification);
    }
}

}  // namespace platform
