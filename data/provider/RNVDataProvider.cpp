#include "data/provider/RNVDataProvider.h"

#include "data/provider/DateRFC1123.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/Url.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace fs = std::filesystem;
using namespace RNV::Data;

namespace {

constexpr const char* kFolderName = "PelmarOSX";
constexpr const char* kDatabaseName = "PelmarOSX.sqlite";
constexpr const char* kVersionKey = "setting_key.database_version";

bool syncPath(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Files SQLite keeps beside a database: the rollback journal, and the write-ahead log with its
// index.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// Copies a file to a temporary name beside the target, syncs it and renames it into place.
// The copy is the owner's alone (0600) whatever the source's mode.
bool copyWhole(const fs::path& source, const fs::path& target) {
    fs::path temp = target;
    temp += ".copy";
    std::error_code error;
    fs::remove(temp, error);
    if (!fs::copy_file(source, temp, error)) return false;
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    if (!syncPath(temp, false)) {
        fs::remove(temp, error);
        return false;
    }
    fs::rename(temp, target, error);
    if (error) {
        fs::remove(temp, error);
        return false;
    }
    syncPath(target.parent_path(), true);
    return true;
}

using UserData = DatabaseController::UserData;

enum class OldData { Read, Unopenable, Unreadable };

// Only a read that succeeded whole may be carried into the new copy.
OldData readUserData(const std::string& path, UserData& data) {
    DatabaseController old(path, false);
    if (!old.open()) return OldData::Unopenable;
    auto read = old.readUserData();
    if (!read) return OldData::Unreadable;
    data = std::move(*read);
    return OldData::Read;
}

// Writes the carried data into a fresh database in one transaction.
bool writeUserData(DatabaseController& controller, const UserData& data) {
    auto guard = controller.lock();
    SqliteFile* file = controller.getSqliteFile();
    SqliteStatus status;
    if (!file->beginExclusiveTransaction(&status)) return false;
    bool ok = true;
    for (const Entity& e : data.entities) ok = ok && controller.addUserSelectedEntity(e.id, e.type, e.subtype);
    for (const Podcast& p : data.podcasts)
        ok = ok && controller.addPodcast(p.id, p.name, p.artist, p.image_url, p.country_code);
    for (const Top& t : data.tops)
        ok = ok && controller.addTop(t.id, t.name, t.artist, t.stream_url, t.itunes_url, t.image_url);
    for (const Record& r : data.records) {
        // The same instant re-stored in the fixed form; a text that does not parse stays empty.
        auto date = dateFromISO8601(r.record_date);
        ok = ok && controller.addRecord(r.name, r.file_name, r.image_url, date ? ISO8601String(*date) : std::string(),
                                        r.top_id);
    }
    if (!ok || !file->commitTransaction(&status)) {
        file->rollbackTransaction();
        return false;
    }
    return true;
}

// Moves a working file that cannot be opened out of the way under a name of its own.
bool keepAside(const fs::path& working) {
    std::error_code error;
    for (int n = 0; n < 1000; ++n) {
        fs::path aside = working;
        aside += n == 0 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
        if (fs::exists(aside, error)) continue;
        fs::rename(working, aside, error);
        if (error) return false;
        // Its write-ahead log holds part of it; left behind, it would be read into the new file.
        for (const char* suffix : kCompanionSuffixes) {
            fs::path from = working, to = aside;
            from += suffix;
            to += suffix;
            if (fs::exists(from, error)) fs::rename(from, to, error);
        }
        platform::Log::warning("RNVDataProvider: kept the unreadable database as %s", aside.c_str());
        return true;
    }
    return false;
}

}  // namespace

RNVDataProvider::Hooks& RNVDataProvider::hooks() {
    static Hooks instance;
    return instance;
}

fs::path RNVDataProvider::workingDirectory() {
    if (hooks().workingDirectory) return *hooks().workingDirectory;
    return platform::Paths::dataHome() / kFolderName;
}

std::string RNVDataProvider::databaseFilePath() { return (workingDirectory() / kDatabaseName).string(); }

fs::path RNVDataProvider::resourceDirectory() {
    if (hooks().resourceDirectory) return *hooks().resourceDirectory;
    return platform::Resources::directory();
}

std::optional<std::string> RNVDataProvider::bundleDatabaseFilePath() {
    fs::path path = resourceDirectory() / kDatabaseName;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    return path.string();
}

bool RNVDataProvider::databaseFileExist() {
    std::error_code error;
    return fs::exists(fs::symlink_status(databaseFilePath(), error));
}

bool RNVDataProvider::removeDatabaseFile() {
    std::error_code error;
    for (const char* suffix : kCompanionSuffixes) fs::remove(databaseFilePath() + suffix, error);
    return fs::remove(databaseFilePath(), error);
}

bool RNVDataProvider::makeWorkingDirectoryIfNecessary(platform::Error* error) {
    // The catalogue holds the user's favourites, searches and listening: the folder and its files
    // are the user's alone, also when an earlier version made them readable by others.
    if (!platform::makePrivateFolder(workingDirectory(), error)) return false;
    platform::restrictToOwner(databaseFilePath(), 0600);
    for (const char* suffix : kCompanionSuffixes) platform::restrictToOwner(databaseFilePath() + suffix, 0600);
    return true;
}

bool RNVDataProvider::copyDatabaseFromMainBundle() {
    makeWorkingDirectoryIfNecessary();
    auto bundle = bundleDatabaseFilePath();
    if (!bundle || databaseFileExist()) return false;
    std::error_code error;
    for (const char* suffix : kCompanionSuffixes) fs::remove(databaseFilePath() + suffix, error);
    return copyWhole(*bundle, databaseFilePath());
}

bool RNVDataProvider::bundleDBVersionEqualsToLibraryDBVersion() {
    std::error_code error;
    if (!fs::exists(databaseFilePath(), error)) return false;
    auto bundle = bundleDatabaseFilePath();
    if (!bundle) return false;
    {
        DatabaseController working(databaseFilePath(), SQLITE_OPEN_READONLY, false);
        if (!working.open()) return false;
        DatabaseController shipped(*bundle, SQLITE_OPEN_READONLY, false);
        if (!shipped.open()) return false;
        return working.settingWithKey(kVersionKey) == shipped.settingWithKey(kVersionKey);
    }
}

bool RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers() {
    // An open controller would go on using the replaced file.
    assert(!instance().provider && "copyDBFromBundleIfLibraryDBVersionDiffers runs before sharedInstance");
    if (bundleDBVersionEqualsToLibraryDBVersion()) return true;
    auto bundle = bundleDatabaseFilePath();
    if (!bundle) {
        reportStartupError("the shipped catalogue database " + (resourceDirectory() / kDatabaseName).string() +
                           " is missing");
        return false;
    }
    // Nothing can be installed in a folder that cannot be written: the program runs on the
    // catalogue that is there, read-only (sharedInstance()).
    if (!platform::folderIsWritable(workingDirectory())) {
        platform::Log::warning("RNVDataProvider: %s cannot be written; the catalogue is not upgraded",
                               workingDirectory().c_str());
        return true;
    }
    platform::Error folderError;
    if (!makeWorkingDirectoryIfNecessary(&folderError)) {
        reportStartupError(folderError.description);
        return false;
    }
    fs::path working = databaseFilePath();
    std::error_code error;
    UserData data;
    if (fs::exists(fs::symlink_status(working, error))) {
        OldData old = readUserData(working, data);
        if (old != OldData::Read && !keepAside(working)) {
            reportStartupError("cannot move the unreadable database " + working.string() + " aside");
            return false;
        }
        // The file opened but its user data could not be read: installing the shipped copy now
        // would start the user over without a word, so start-up stops with the old file kept.
        if (old == OldData::Unreadable) {
            reportStartupError("the user data of " + working.string() +
                               " could not be read; the old database was kept beside it");
            return false;
        }
    }

    fs::path temp = working;
    temp += ".new";
    auto fail = [&](const std::string& what) {
        fs::remove(temp, error);
        reportStartupError("cannot install the catalogue database " + working.string() + ": " + what);
        return false;
    };
    fs::remove(temp, error);
    if (!fs::copy_file(*bundle, temp, error)) return fail("copy failed");
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    {
        DatabaseController controller(temp.string(), true);
        if (!controller.open() || !writeUserData(controller, data)) return fail("the user data could not be written");
    }
    if (!syncPath(temp, false)) return fail("sync failed");
    if (hooks().beforeRename && !hooks().beforeRename()) return fail("interrupted");
    // A journal or write-ahead log left beside the old file would be taken for the new file's own.
    for (const char* suffix : kCompanionSuffixes) {
        fs::path companion = working;
        companion += suffix;
        fs::remove(companion, error);
    }
    fs::rename(temp, working, error);
    if (error) return fail("rename failed");
    syncPath(working.parent_path(), true);
    return true;
}

namespace {
std::function<void(const std::string&)>& startupErrorNotice() {
    static std::function<void(const std::string&)> notice;
    return notice;
}

std::unique_ptr<DatabaseController> openReadOnly(const std::string& path) {
    constexpr int kFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    auto plain = std::make_unique<DatabaseController>(path, kFlags, true, false);
    if (plain->open()) return plain;
    // A file in WAL mode needs its shared-memory index beside it, which a read-only folder cannot
    // hold; nothing can change the file there, so it is read as immutable.
    const auto url = platform::Url::fromFilePath(fs::absolute(path).string());
    if (!url) return nullptr;
    auto immutable =
        std::make_unique<DatabaseController>(url->str() + "?immutable=1", kFlags | SQLITE_OPEN_URI, true, false);
    if (immutable->open()) return immutable;
    return nullptr;
}
}  // namespace

void RNVDataProvider::setStartupErrorNotice(std::function<void(const std::string&)> notice) {
    startupErrorNotice() = std::move(notice);
}

void RNVDataProvider::reportStartupError(const std::string& message) {
    if (hooks().startupError) {
        hooks().startupError(message);
        return;
    }
    platform::Log::error("RNVDataProvider: %s", message.c_str());
    if (auto notice = startupErrorNotice()) notice(message);
    std::exit(1);
}

RNVDataProvider::Instance& RNVDataProvider::instance() {
    static Instance slot;
    return slot;
}

std::shared_ptr<RNVDataProvider> RNVDataProvider::sharedInstance() {
    Instance& slot = instance();
    std::shared_ptr<RNVDataProvider> made;
    {
        std::lock_guard guard(slot.mutex);
        if (!slot.provider) {
            slot.provider.reset(new RNVDataProvider());
            slot.provider->init();
            made = slot.provider;
        }
        if (!made) return slot.provider;
    }
    // Outside the lock: the notice may run an event loop whose work reaches the provider again.
    if (!made->m_startupError.empty()) reportStartupError(made->m_startupError);
    return made;
}

RNVDataProvider::RNVDataProvider() = default;
RNVDataProvider::~RNVDataProvider() = default;

void RNVDataProvider::init() {
    m_scheme = RNVDataProviderSettings::scheme();
    m_host = RNVDataProviderSettings::host();
    m_headerFields = {{"Authorization", RNVDataProviderSettings::authenticationToken()}, {"Accept-Encoding", "gzip"}};

    platform::Error error;
    const bool folderMade = makeWorkingDirectoryIfNecessary(&error);
    if (!folderMade) platform::Log::warning("RNVDataProvider: %s", error.description.c_str());
    std::string path = databaseFilePath();
    if (!databaseFileExist()) {
        if (folderMade && platform::folderIsWritable(workingDirectory())) {
            if (!copyDatabaseFromMainBundle()) {
                m_startupError = "cannot install the catalogue database " + path;
                return;
            }
        } else {
            auto bundle = bundleDatabaseFilePath();
            if (!bundle) {
                m_startupError =
                    "the shipped catalogue database " + (resourceDirectory() / kDatabaseName).string() + " is missing";
                return;
            }
            // Nowhere to keep a copy: the shipped catalogue is played as it is.
            platform::Log::warning("RNVDataProvider: %s cannot be written; using the shipped catalogue read-only",
                                   workingDirectory().c_str());
            path = *bundle;
        }
    }
    std::unique_ptr<DatabaseController> controller;
    if (path == databaseFilePath()) {
        controller = std::make_unique<DatabaseController>(path, true);
        if (!controller->open()) controller.reset();
    }
    if (!controller) controller = openReadOnly(path);
    if (!controller) {
        m_startupError = "cannot open the catalogue database " + path;
        return;
    }
    m_readOnly = controller->isReadOnly();
    if (m_readOnly)
        platform::Log::warning("RNVDataProvider: %s cannot be written; nothing is saved this session", path.c_str());
    m_pDBController = std::move(controller);
}
