/*
 * Stores, looks up and clears secrets through libsecret, keyed by an account attribute, and
 * switches to a map in memory after the first failed call to the service. The switch is one-way:
 * once m_memoryOnly is set, later calls on that object use the map alone. The instance methods
 * that callers use hold m_mutex for their full length, including the blocking libsecret call.
 */
#include "platform/system/CredentialStore.h"

#include "platform/foundation/Log.h"

#include <libsecret/secret.h>

namespace platform {

namespace {

const SecretSchema* schema() {
    // The service matches items by schema name and account attribute, so changing either string
    // would leave secrets stored earlier unfound.
    static const SecretSchema s = {
        "org.quorvel.Credential",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

std::mutex g_sharedMutex;
std::shared_ptr<CredentialStore> g_shared;

}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::shared() {
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) g_shared = std::make_shared<CredentialStore>();
    return g_shared;
}

void CredentialStore::setShared(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(store);
}

bool CredentialStore::isPersistent() const {
    std::lock_guard lock(m_mutex);
    return !m_memoryOnly;
}

// Logs the service's error message, never the secret or the account's value.
void CredentialStore::fallBackToMemory(const char* step, const char* reason) {
    // The caller must already hold m_mutex; it is not recursive, so locking it here would
    // deadlock.
    m_memoryOnly = true;
    Log::warning("CredentialStore: no secret service answered (%s: %s); credentials are kept in memory and "
                 "will not persist",
                 step, reason ? reason : "unknown error");
}

std::optional<std::string> CredentialStore::secret(const std::string& account) {
    std::lock_guard lock(m_mutex);
    if (!m_memoryOnly) {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
        if (!error) {
            // No value and no error means the account has no entry, which is an ordinary answer
            // and no reason to fall back.
            if (!value) return std::nullopt;
            std::string result(value);
            secret_password_free(value);
            return result;
        }
        fallBackToMemory("lookup", error->message);
        g_error_free(error);
    }
    auto it = m_memory.find(account);
    if (it == m_memory.end()) return std::nullopt;
    return it->second;
}

bool CredentialStore::setSecret(const std::string& account, const std::string& value) {
    std::lock_guard lock(m_mutex);
    if (!m_memoryOnly) {
        GError* error = nullptr;
        std::string label = "Quorvel " + account;
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                     nullptr, &error, "account", account.c_str(), nullptr);
        if (stored && !error) return true;
        fallBackToMemory("store", error ? error->message : nullptr);
        if (error) g_error_free(error);
    }
    // Reached in memory mode or straight after a failed store, so a value the service did not take
    // is still kept.
    m_memory[account] = value;
    return true;
}

void CredentialStore::removeSecret(const std::string& account) {
    std::lock_guard lock(m_mutex);
    m_memory.erase(account);
    if (m_memoryOnly) return;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
    if (error) {
        fallBackToMemory("clear", error->message);
        g_error_free(error);
    }
}

}  // namespace platform
