// Builds the shipped catalogue: schema script + seed feed, the shipped settings, then VACUUM,
// journal mode DELETE (the version check opens the shipped copy read-only) and a check that every
// statement prepares and the file is intact. The result appears only when all of that succeeded.
//
// quorvel-build-catalogue <schema.sql> <feed.json> <output.sqlite> <version>

#include "data/controllers/DatabaseController.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Upload interval of the usage events, in seconds.
constexpr const char* kDispatchEventsInterval = "3600";
// Catalogue refresh interval, in seconds (the refresh waits 0.9 of it).
constexpr const char* kUpdatedDataInterval = "14400";

int fail(const std::string& message, const std::string& temp) {
    std::fprintf(stderr, "quorvel-build-catalogue: %s\n", message.c_str());
    std::error_code error;
    std::filesystem::remove(temp, error);
    return 1;
}

std::string single(SqliteFile& file, const char* sql) {
    auto records = file.query(sql, {});
    return records && records->getRecordsCount() > 0 ? (*records)[0][0].text() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <schema.sql> <feed.json> <output.sqlite> <version>\n", argv[0]);
        return 2;
    }
    const std::string schema = argv[1], feed = argv[2], output = argv[3], version = argv[4];
    const std::string temp = output + ".building";
    {
        DatabaseController builder(temp, schema, feed);
        if (!builder.built()) return fail("the catalogue could not be built", temp);
        bool ok = builder.setSetting("setting_key.database_version", version) &&
                  builder.setTimestampSyncEnabled(true) &&
                  builder.setSetting("setting_key.network_requests.updated_data.time_interval", kUpdatedDataInterval) &&
                  builder.setSetting("setting_key.network_requests.dispatch_events.time_interval",
                                     kDispatchEventsInterval);
        if (!ok) return fail("the settings could not be written", temp);
    }
    // Before the journal mode is set: a read-write controller puts its file in WAL mode.
    {
        DatabaseController check(temp, true);
        if (!check.open()) return fail("not every statement prepares", temp);
        auto guard = check.lock();
        if (single(*check.getSqliteFile(), "PRAGMA integrity_check") != "ok") return fail("integrity check failed", temp);
        if (check.getSqliteFile()->query("SELECT id FROM radio LIMIT 1", {}) == nullptr) return fail("no radio", temp);
    }
    {
        SqliteFile file;
        SqliteStatus status;
        if (!file.open(temp, false, &status) || !file.exec("VACUUM", &status) ||
            single(file, "PRAGMA journal_mode=DELETE") != "delete")
            return fail("VACUUM or journal mode failed: " + status.message, temp);
    }
    {
        DatabaseController check(temp, SQLITE_OPEN_READONLY, false);
        if (!check.open()) return fail("the file does not open read-only", temp);
        if (check.settingWithKey("setting_key.database_version") != version) return fail("no version", temp);
    }
    std::error_code error;
    std::filesystem::rename(temp, output, error);
    if (error) return fail("cannot rename to " + output + ": " + error.message(), temp);
    return 0;
}
