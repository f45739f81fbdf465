#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    nlohmann::json userInfo;  // null when the poster gave none
};

// Named notifications delivered synchronously on the posting thread.
//
// Threads: any thread may post, observe or drop an observer. An observer whose token is gone is
// never called afterwards: dropping a token waits for a delivery to it that runs on another
// thread (dropping it from inside its own callback is allowed).
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    // Removes the observer when destroyed or reset.
    class Token {
    public:
        Token() = default;
        ~Token();
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept;
        void reset();
        explicit operator bool() const { return static_cast<bool>(m_entry); }

        struct Entry;

    private:
        friend class NotificationCenter;
        std::shared_ptr<Entry> m_entry;
    };

    static NotificationCenter& defaultCenter();

    [[nodiscard]] Token addObserver(const std::string& name, Observer observer);
    void post(const std::string& name, nlohmann::json userInfo = nullptr);

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Token::Entry>> m_entries;
};

}  // namespace platform
