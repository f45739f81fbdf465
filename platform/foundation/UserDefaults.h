#pragma once

#include "platform/foundation/PlistValue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class SerialQueue;

// Preferences: a registration domain held in memory and never written, over a persistent domain
// kept in one XML property list. A value set here wins over a registered one.
//
// Several processes may share the file (two copies of the program, or the program and a helper).
// synchronize() takes an exclusive flock on "<file>.lock", re-reads the file, applies only the keys
// this object changed or removed since its last synchronize, writes the result atomically and
// unlocks, so no process erases another's keys. The file is 0600 and its folder 0700: it holds
// the device token.
//
// Threads: every member may be called from any thread (one mutex guards the state; file work runs
// under it).
class UserDefaults : public std::enable_shared_from_this<UserDefaults> {
public:
    // The program's preferences: "quorvel/preferences.plist" under the XDG config folder.
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // Tests: replaces the shared instance; null makes the next call build it again from the
    // environment.
    static void setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults);
    static std::filesystem::path standardFilePath();

    // Reads the file at once; a missing or corrupt file is an empty domain.
    explicit UserDefaults(std::filesystem::path file);
    // Writes changes that were never synchronised.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& filePath() const { return m_file; }

    // Adds to the registration domain (a key given again takes the new value).
    void registerDefaults(const PlistDictionary& defaults);

    // The persistent value, else the registered one.
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    // A text as it is, a number as its decimal text; nothing otherwise.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers (a boolean is 0 or 1) and numeric texts; 0 otherwise.
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    // A number other than 0; a text "YES"/"true" (any case) or numeric text other than 0.
    bool boolForKey(const std::string& key) const;
    std::optional<PlistValue::Data> dataForKey(const std::string& key) const;
    std::optional<PlistValue::Array> arrayForKey(const std::string& key) const;
    std::optional<PlistDictionary> dictionaryForKey(const std::string& key) const;

    // Changes the persistent domain in memory; synchronize() writes it. A null value removes.
    void set(const std::string& key, PlistValue value);
    void remove(const std::string& key);
    // Merges this object's changes into the file and picks up other processes' keys. False when
    // the file could not be written (the changes stay pending).
    bool synchronize();
    // synchronize() later, on a writer queue of this object, once no change has come for
    // kWriteRest: a run of changes (a slider being dragged) is written once, and never by the
    // caller's thread. An object not held by a shared_ptr writes at once instead.
    static constexpr std::chrono::milliseconds kWriteRest{400};
    void synchronizeSoon();
    // A write synchronizeSoon() scheduled is done now, on the calling thread (at quit, where the
    // rest would not come); nothing when none is scheduled.
    void flushScheduledWrite();

    // The persistent domain as this object knows it (registered values left out).
    PlistDictionary persistentDomain() const;

private:
    bool synchronizeLocked();

    const std::filesystem::path m_file;
    std::atomic<uint64_t> m_writeGeneration{0};
    std::atomic<bool> m_writeScheduled{false};
    std::shared_ptr<SerialQueue> m_writer;  // made on first use, under m_mutex
    mutable std::mutex m_mutex;
    PlistDictionary m_registered;
    PlistDictionary m_persistent;
    // Keys changed since the last synchronize: the new value, or nothing for a removal.
    std::map<std::string, std::optional<PlistValue>> m_pending;
};

}  // namespace platform
