#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Secrets (account tokens) by account name, kept by the desktop's Secret Service through
// libsecret. When no service answers, the store keeps them in this process's memory only and says
// so once in the log; a secret never goes to a plain file or into a log line.
//
// Threads: any; one mutex serialises the calls (each may wait on the session bus).
class CredentialStore {
public:
    static std::shared_ptr<CredentialStore> shared();
    // Tests: replaces the shared store; null makes a new one on next use.
    static void setShared(std::shared_ptr<CredentialStore> store);

    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    std::optional<std::string> secret(const std::string& account);
    // False only when the secret is kept nowhere; true also when kept in memory only.
    bool setSecret(const std::string& account, const std::string& secret);
    void removeSecret(const std::string& account);
    // False once the store has fallen back to memory.
    bool isPersistent() const;

private:
    void fallBackToMemory(const char* step, const char* reason);

    mutable std::mutex m_mutex;
    bool m_memoryOnly = false;
    std::map<std::string, std::string> m_memory;
};

}  // namespace platform
