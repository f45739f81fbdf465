/*
 * Keeps preferences in memory in two layers and merges the persistent one into a property list on
 * disk. Typed getters go through objectForKey(), which looks in the persistent layer and then in
 * the registered one, and convert the copy they get. set() and remove() change memory at once and
 * note the key in m_pending; synchronizeLocked() later replays those notes over a fresh read of
 * the file. synchronizeSoon() delays that step on a writer queue, and the destructor writes what
 * is still pending. m_mutex guards the layers and m_pending, while two atomics track the scheduled
 * write.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/dispatch/SerialQueue.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_standardMutex;
std::shared_ptr<UserDefaults> g_standard;

// std::from_chars accepts neither leading blanks nor a plus sign, so both go first: "  +12"
// becomes "12".
std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// The number at the start of a text ("12abc" is 12), as the platform's text-to-number does.
double leadingDouble(std::string_view text) {
    text = skipSpace(text);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return ec == std::errc() ? value : 0;
}

int64_t leadingInteger(std::string_view text) {
    text = skipSpace(text);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // On overflow from_chars leaves value at 0, so the sign in the text picks the limit:
    // "-99999999999999999999" gives the smallest int64_t.
    if (ec == std::errc::result_out_of_range)
        return !text.empty() && text.front() == '-' ? std::numeric_limits<int64_t>::min()
                                                   : std::numeric_limits<int64_t>::max();
    return ec == std::errc() ? value : 0;
}

int64_t clampToInteger(double value) {
    if (std::isnan(value)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >. Casting a double outside the range would be undefined.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

std::optional<double> numberOf(const PlistValue& value) {
    if (auto b = value.boolean()) return *b ? 1.0 : 0.0;
    if (auto i = value.integer()) return static_cast<double>(*i);
    if (auto r = value.real()) return *r;
    if (auto* s = value.string()) return leadingDouble(*s);
    return std::nullopt;
}

std::filesystem::path lockPath(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

// The persistent domain in the file; empty when it is missing, corrupt or not a dictionary.
PlistDictionary readDomain(const std::filesystem::path& file) {
    auto value = PlistValue::readFile(file);
    if (value && value->dictionary()) return *value->dictionary();
    return {};
}

// Makes the folder (0700) when missing; an existing folder of ours is narrowed to 0700.
bool prepareFolder(const std::filesystem::path& folder) {
    Error error;
    if (!makePrivateFolder(folder, &error)) {
        Log::errorOnce("UserDefaults: %s", error.description.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path UserDefaults::standardFilePath() {
    return Paths::configHome() / "quorvel" / "preferences.plist";
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    std::lock_guard lock(g_standardMutex);
    if (!g_standard) g_standard = std::make_shared<UserDefaults>(standardFilePath());
    return g_standard;
}

void UserDefaults::setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults) {
    std::shared_ptr<UserDefaults> old;
    {
        std::lock_guard lock(g_standardMutex);
        old = std::exchange(g_standard, std::move(defaults));
    }
    // The old one (and its pending writes) goes outside the lock.
}

UserDefaults::UserDefaults(std::filesystem::path file) : m_file(std::move(file)), m_persistent(readDomain(m_file)) {}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(m_mutex);
    if (!m_pending.empty()) synchronizeLocked();
}

void UserDefaults::registerDefaults(const PlistDictionary& defaults) {
    std::lock_guard lock(m_mutex);
    // A null value is skipped and leaves an earlier registration of the same key in place.
    for (const auto& [key, value] : defaults)
        if (!value.isNull()) m_registered.set(key, value);
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    // Returned by value: a pointer into the dictionary could dangle once the lock is released and
    // another thread changes the key.
    if (const PlistValue* value = m_persistent.find(key)) return *value;
    if (const PlistValue* value = m_registered.find(key)) return *value;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (auto* s = value->string()) return *s;
    if (auto b = value->boolean()) return *b ? "1" : "0";
    if (auto i = value->integer()) return std::to_string(*i);
    if (auto r = value->real()) {
        char buffer[64];
        // Gives the shortest text that reads back as the same double, whatever the locale: 0.1
        // becomes "0.1".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *r);
        if (ec == std::errc()) return std::string(buffer, end);
    }
    return std::nullopt;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (auto i = value->integer()) return *i;  // exact, beyond a double's 53 bits
    if (auto* s = value->string()) return leadingInteger(*s);
    // Integers and texts were handled above without passing through a double. A real is cut
    // towards zero, so 2.9 gives 2, and one beyond the range is clamped.
    auto number = numberOf(*value);
    return number ? clampToInteger(*number) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    return numberOf(*value).value_or(0);
}

float UserDefaults::floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }

bool UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    if (auto* s = value->string()) {
        std::string_view text = skipSpace(*s);
        // Only the first letter counts: "yes" and "True" are true. "no" falls through to the
        // number reading, finds no digits and is false.
        if (!text.empty() && (text.front() == 'Y' || text.front() == 'y' || text.front() == 'T' || text.front() == 't'))
            return true;
        return leadingDouble(text) != 0;
    }
    auto number = numberOf(*value);
    // NaN compares unequal to 0, so without its own test it would count as true.
    return number && *number != 0 && !std::isnan(*number);
}

std::optional<PlistValue::Data> UserDefaults::dataForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->data()) return *value->data();
    return std::nullopt;
}

std::optional<PlistValue::Array> UserDefaults::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->array()) return *value->array();
    return std::nullopt;
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (value && value->dictionary()) return *value->dictionary();
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, PlistValue value) {
    if (value.isNull()) {
        // remove() takes m_mutex itself, and the mutex is not recursive, so this has to happen
        // before the lock below.
        remove(key);
        return;
    }
    std::lock_guard lock(m_mutex);
    // The value goes to two places: m_persistent serves readers at once, m_pending is what the
    // next synchronize writes. Setting a key twice keeps just the later value.
    m_persistent.set(key, value);
    m_pending[key] = std::move(value);
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_persistent.erase(key);
    // Noted even when m_persistent lacks the key, because another process may have added it to the
    // file since the last read.
    m_pending[key] = std::nullopt;
}

void UserDefaults::synchronizeSoon() {
    auto self = weak_from_this().lock();
    if (!self) {
        synchronize();
        return;
    }
    // Each call takes a new generation and queues its own task, and a task writes only if its
    // generation is still the newest. With calls at 0, 100 and 200 ms, the tasks at 400 and 500 ms
    // do nothing and the one at 600 ms writes.
    const uint64_t generation = ++m_writeGeneration;
    m_writeScheduled = true;
    std::shared_ptr<SerialQueue> writer;
    {
        std::lock_guard lock(m_mutex);
        if (!m_writer) m_writer = SerialQueue::create("quorvel.preferences.writer");
        writer = m_writer;
    }
    // The queued task must not keep the object alive; if it goes first, its destructor writes the
    // pending changes.
    std::weak_ptr<UserDefaults> weak = self;
    writer->asyncAfter(kWriteRest, [weak, generation] {
        auto defaults = weak.lock();
        // A later change has its own write coming.
        if (!defaults || defaults->m_writeGeneration != generation) return;
        defaults->flushScheduledWrite();
    });
}

void UserDefaults::flushScheduledWrite() {
    // The exchange lets one caller claim the scheduled write, so a flush at quit and the queued
    // task do not both perform it.
    if (m_writeScheduled.exchange(false)) synchronize();
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    return synchronizeLocked();
}

// Call with m_mutex held. If the file holds a=1 and c=5, the latter from another process, and this
// object has set b=3 and removed a, the merge writes b=3 and c=5.
bool UserDefaults::synchronizeLocked() {
    if (!prepareFolder(m_file.parent_path())) return false;
    // The lock file is created when missing and is not deleted here, so cooperating processes keep
    // locking the same one.
    int lockFd = ::open(lockPath(m_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        Log::errorOnce("UserDefaults: cannot open the lock file of %s", m_file.c_str());
        return false;
    }
    // A signal can interrupt the wait for another process; the call is then repeated.
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // The file as the other processes left it, with only our own changes on top.
    PlistDictionary merged = readDomain(m_file);
    for (const auto& [key, value] : m_pending) {
        if (value)
            merged.set(key, *value);
        else
            merged.erase(key);
    }
    bool ok = true;
    // With nothing pending the file is only read, which still brings in other processes' keys.
    if (!m_pending.empty()) {
        Error error;
        ok = writeFileAtomically(m_file, PlistValue(merged).toXml(), 0600, &error);
        if (!ok) Log::errorOnce("UserDefaults: %s", error.description.c_str());
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    // Adopted even after a failed write: the merge contains our changes, so readers keep seeing
    // them, and m_pending stays for the next attempt.
    m_persistent = std::move(merged);
    if (ok) m_pending.clear();
    return ok;
}

PlistDictionary UserDefaults::persistentDomain() const {
    std::lock_guard lock(m_mutex);
    return m_persistent;
}

}  // namespace platform
