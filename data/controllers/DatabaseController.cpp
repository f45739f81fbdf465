/*
 * Keeps one SQLite file with a radio catalogue, the user's lists, settings, recorded events and an
 * operations log, and turns its rows into value objects. A controller is constructed and then
 * opened, or builds a fresh file from a script and a JSON feed; a statement slot is usable only
 * once the check has reached it. Reads run through runList or runListSql, changes through
 * runChange, removeUpTo, writeList or updateRadios. The main connection is guarded by m_mutex; an
 * optional read-only one, guarded by m_readMutex, answers reads while another thread holds the
 * first.
 */
#include "data/controllers/DatabaseController.h"
#include "data/extractors/JSONExtractor.h"
#include "platform/foundation/AsciiText.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace RNV::Data;

namespace {

// Reads the aliases rc and c of the query around it, so a statement that uses it must define both.
// A link to Lyon with frequency 101.5 gives "Lyon - 101.5"; an empty or NULL frequency gives
// "Lyon" alone, because NULL != '' is not true and the else branch applies.
#define CITY_AND_FREQUENCY "c.name || case when rc.frequency!='' then ' - ' || rc.frequency else '' end"
// For statements that name the table radio without an alias. The subquery adds one city label per
// radio as ninth column; limit 1 without an order leaves the choice among several linked cities to
// SQLite. Links with city 0 are passed over, and a radio with no other link gets NULL there.
#define RADIO_COLUMNS                                                                                    \
    "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata, (select " CITY_AND_FREQUENCY \
    " from radios_cities rc,city c where radio.id=rc.radio and rc.city=c.id and rc.city!=0 limit 1)"
// The same nine columns for statements that alias radio as r: once a table has an alias, SQL no
// longer accepts its own name as a qualifier, so radio.id would not resolve there.
#define RADIO_COLUMNS_R                                                                                  \
    "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata, (select " CITY_AND_FREQUENCY \
    " from radios_cities rc,city c where r.id=rc.radio and rc.city=c.id and rc.city!=0 limit 1)"
// The label's subquery has no FROM here, so it reads rc and c of the outer row and names exactly
// the joined city. The result has one row per radio and city link: a radio linked to two cities of
// one state comes back twice from RadiosFromState. id, name and country carry the r prefix because
// city has columns with the same names.
#define PAIR_COLUMNS \
    "SELECT r.id, ord, r.name, search_terms, image_url, r.country, hidden, has_metadata, (select " CITY_AND_FREQUENCY ")"
// Shared by the three record lists, whose statements differ only in their condition. The order has
// to match the indexes in recordFromRecord.
#define RECORD_COLUMNS "SELECT id, name, file_name, image_url, record_date, top_id FROM records"

// Statement texts by slot. Every select names its columns, so a working file with an extra column
// still maps.
const char* const kStatementSql[DatabaseController::StatementCount] = {
    /* RadioStreams */ "SELECT id, url, quality, rank from stream where radio = ?;",
    /* RadioFrequencies */ "SELECT frequency, city from radios_cities where radio = ?;",
    /* AllRadios */ RADIO_COLUMNS " FROM radio ORDER BY ord ASC;",
    /* RadioWithID */ "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata FROM radio WHERE id = ?",
    /* AllGenres */
    "SELECT g.id,g.name FROM genre g WHERE g.id in (SELECT DISTINCT rg.genre FROM radio r,radios_genres rg WHERE "
    "rg.radio=r.id) ORDER BY g.name ASC;",
    /* GenresForCountryCode */
    "SELECT g.id,g.name FROM genre g WHERE g.id in (SELECT DISTINCT rg.genre FROM radio r,country c,radios_genres rg "
    "WHERE rg.radio=r.id AND r.country = c.id AND c.code = ?) ORDER BY g.name ASC;",
    /* RadiosWithName: the caller escapes "%", "_" and "\" in the term */
    RADIO_COLUMNS " FROM radio WHERE name like ? ESCAPE '\\' or search_terms like ? ESCAPE '\\' ORDER BY ord;",
    /* RadiosFromCountry */ RADIO_COLUMNS " FROM radio WHERE country = ?;",
    /* RadiosFromCountryCode */
    "SELECT r.id, r.ord, r.name, r.search_terms, r.image_url, r.country, r.hidden, r.has_metadata, (select " CITY_AND_FREQUENCY
    " from radios_cities rc,city c where r.id=rc.radio and rc.city=c.id and rc.city!=0 limit 1) FROM radio r INNER "
    "JOIN country ct ON r.country = ct.id AND ct.code = ? ORDER BY r.ord ASC;",
    /* RadiosForGenre */ RADIO_COLUMNS_R " FROM radio r INNER JOIN radios_genres rg ON r.id=rg.radio AND rg.genre = ?;",
    /* RadiosForGenreInCountry */
    RADIO_COLUMNS_R " FROM radio r INNER JOIN radios_genres rg ON r.id=rg.radio AND rg.genre = ? AND r.country = ?;",
    /* RadiosFromCity */ RADIO_COLUMNS_R " FROM radio r INNER JOIN radios_cities rc ON r.id=rc.radio AND rc.city = ?;",
    /* RadiosFromState */
    PAIR_COLUMNS " FROM radio r INNER JOIN radios_cities rc ON r.id=rc.radio inner join city c on c.id = rc.city and "
                 "c.state = ? order by r.ord",
    /* NearRadios */
    PAIR_COLUMNS " FROM radio r INNER JOIN radios_cities rc ON r.id=rc.radio inner join city c on rc.city = c.id "
                 "ORDER BY distance(latitude, longitude, ?, ?) limit 500",
    /* CityById */ "SELECT id, name, state, country, latitude, longitude FROM city WHERE id = ?",
    /* CitiesForState */ "select id, name, state, country, latitude, longitude from city where state = ? order by name",
    /* StatesByCountry */ "select id, name, country from state where country = ? order by name",
    /* AddEntity */ "INSERT OR REPLACE INTO user_selected_entities(id, type, subtype) VALUES(?, ?, ?)",
    /* RemoveEntity */ "DELETE FROM user_selected_entities WHERE id = ? AND type = ? AND subtype = ?",
    /* AddRecord */ "INSERT INTO records(name, file_name, image_url, record_date, top_id) VALUES(?,?,?,?,?)",
    /* RemoveRecord */ "DELETE FROM records WHERE file_name = ?",
    /* EntitiesOfSubtype */ "SELECT id,type,subtype FROM user_selected_entities WHERE subtype = ?",
    /* AllEntities */ "SELECT id,type,subtype FROM user_selected_entities",
    /* UserSelectedPodcasts */
    "SELECT id, name, artist, image_url, country_code FROM user_selected_podcasts WHERE subtype = ? ORDER BY name",
    /* PodcastIsSelected */ "SELECT id FROM user_selected_podcasts WHERE id = ?",
    /* UserSelectedRadios: full form; the reduced form is chosen in sqlOf */
    "SELECT id, ord, name, search_terms, image_url, country, hidden, has_metadata FROM user_selected_radios WHERE "
    "subtype = ? ORDER BY name",
    /* UserSelectedTops */
    "SELECT id, name, artist, stream_url, itunes_url, image_url, country_code FROM user_selected_tops WHERE subtype = ?",
    /* UserSelectedMusics */
    "SELECT id, name, artist, stream_url, itunes_url, image_url, country_code FROM user_selected_tops WHERE subtype = ?",
    /* SetSetting */ "INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)",
    /* SettingWithKey */ "SELECT value FROM settings WHERE key = ?",
    /* AllRecords */ RECORD_COLUMNS,
    /* RadioRecords */ RECORD_COLUMNS " where top_id = ?",
    /* SongRecords */ RECORD_COLUMNS " where top_id != ?",
    /* AllTops */ "SELECT id, name, artist, stream_url, itunes_url, image_url FROM tops",
    /* AddTop */
    "INSERT OR REPLACE INTO tops(id, name, artist, stream_url, itunes_url, image_url) VALUES(?, ?, ?, ?, ?, ?)",
    /* AllPodcasts */ "SELECT id, name, artist, image_url, country_code FROM podcasts",
    /* AddPodcast */ "INSERT OR REPLACE INTO podcasts(id, name, artist, image_url, country_code) VALUES(?, ?, ?, ?, ?)",
    /* RemovePodcast */ "DELETE FROM podcasts WHERE id = ?",
    /* RemoveTop */ "DELETE FROM tops WHERE id = ?",
    /* RemoveAllTops */ "DELETE FROM tops",
    /* AllMusics */ "SELECT id, name, artist, stream_url, itunes_url, image_url, country_code FROM tops",
    /* AddMusic */
    "INSERT OR REPLACE INTO tops(id, name, artist, stream_url, itunes_url, image_url, country_code) VALUES(?, ?, ?, "
    "?, ?, ?, ?)",
    /* RemoveMusic */ "DELETE FROM tops WHERE id = ?",
    /* AddUsageEvent */ "INSERT INTO app_usage_events(session_id, date, startup) VALUES(?, ?, ?)",
    /* AddPlaybackEvent */
    "INSERT INTO app_playback_events(radio, start_date, play_date, end_date, success, stream, stream_url, metadata, "
    "error_domain, error_code, error_description) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    /* AddSearchEvent */
    "INSERT INTO app_search_events(search_term, origin_of_search, country_code, date) VALUES(?, ?, ?, ?)",
    /* AddSongEvent */
    "INSERT INTO app_song_events(radio, song, start_date, end_date, was_zapping, metadata) VALUES(?, ?, ?, ?, ?, ?)",
    /* AllUsageEvents */ "SELECT id, session_id, date, startup FROM app_usage_events order by date, session_id",
    /* AllPlaybackEvents */
    "SELECT id, radio, start_date, play_date, end_date, success, stream, stream_url, metadata, error_domain, "
    "error_code, error_description FROM app_playback_events",
    /* AllSearchEvents */ "SELECT id, search_term, origin_of_search, country_code, date FROM app_search_events",
    /* AllSongEvents */ "select radio, song,metadata, start_date, end_date, was_zapping from app_song_events",
    /* DeleteUsageEvents */ "DELETE FROM app_usage_events",
    /* DeletePlaybackEvents */ "DELETE FROM app_playback_events",
    /* DeleteSearchEvents */ "DELETE FROM app_search_events",
    /* DeleteSongEvents */ "DELETE FROM app_song_events",
    /* LastOpenURLs */ "SELECT radio, stream, stream_url FROM last_open_urls WHERE radio = ?",
    /* AddLastOpenURL */ "INSERT OR REPLACE INTO last_open_urls(radio, stream, stream_url) VALUES(?, ?, ?)",
    /* RemoveLastOpenURL */ "DELETE FROM last_open_urls WHERE radio = ?",
    /* AllOperations */ "SELECT object_id, operation_type, object_type, timestamp FROM operations",
    /* DeleteOperations */ "DELETE FROM operations",
    /* AddOperation */
    "INSERT OR REPLACE INTO operations(object_id, operation_type, object_type, timestamp) VALUES(?, ?, ?, ?)",
};

// Serves the version check and the upgrade: the name stands in for the search terms, hidden and
// has_metadata read 0.
const char* const kReducedUserSelectedRadiosSql =
    "SELECT id, ord, name, name, image_url, country, 0, 0 FROM user_selected_radios WHERE subtype = ? ORDER BY name";

// Row mappings ----------------------------------------------------------------

void requireColumns(const SqliteRecord& r, int count) {
    // Only a schema that differs from the statements can break this.
    assert(r.getColumnsCount() == count && "record column count");
    (void)r;
    (void)count;
}

// The fourth column, rank, is passed before the third, quality. Both are integers, so the compiler
// would accept the other order without a word.
Stream streamFromRecord(const SqliteRecord& r) {
    requireColumns(r, 4);
    // Columns: id, url, quality, rank.
    return Stream(r[0].toInt64(), r[1].text(), r[3].toInt64(), r[2].toInt64());
}

Frequency frequencyFromRecord(const SqliteRecord& r) {
    requireColumns(r, 2);
    return Frequency(r[0].text(), r[1].toInt64());
}

Entity entityFromRecord(const SqliteRecord& r) {
    requireColumns(r, 3);
    return Entity(r[0].toInt64(), r[1].toInt64(), r[2].toInt64());
}

Podcast podcastFromRecord(const SqliteRecord& r) {
    requireColumns(r, 5);
    return Podcast(r[0].toInt64(), r[1].text(), r[2].text(), r[3].text(), r[4].text());
}

// Accepts more than six columns because UserSelectedTops also selects country_code, which is not
// used here, while AllTops selects exactly six.
Top topFromRecord(const SqliteRecord& r) {
    assert(r.getColumnsCount() >= 6 && "record column count");
    return Top(r[0].toInt64(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), r[5].text());
}

Record recordFromRecord(const SqliteRecord& r) {
    requireColumns(r, 6);
    return Record(r[0].toInt64(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), r[5].toInt64());
}

// Two row shapes arrive here: nine columns from the list statements, whose last one is the city
// label, and eight from RadioWithID and UserSelectedRadios. With eight the label is an empty
// string, so r[8] is never read past the end of the row.
Radio radioFromRecord(const SqliteRecord& r) {
    int columns = r.getColumnsCount();
    assert((columns == 8 || columns == 9) && "record column count");
    return Radio(r[0].toInt64(), r[1].toInt64(), r[2].text(), r[3].text(), r[4].text(), r[5].toInt64(), true,
                 r[6].toBool(), r[7].toBool(), columns > 8 ? r[8].text() : std::string());
}

Genre genreFromRecord(const SqliteRecord& r) {
    requireColumns(r, 2);
    return Genre(r[0].toInt64(), r[1].text());
}

// Serves the selects written out in allCountries, countryOfRadio, everyCountry and
// countryForCountryCode. A change to the columns of one has to be made in all four and here.
Country countryFromRecord(const SqliteRecord& r) {
    requireColumns(r, 5);
    return Country(r[0].toInt64(), r[1].text(), r[2].text(), r[3].toBool(), r[4].toBool());
}

State stateFromRecord(const SqliteRecord& r) {
    requireColumns(r, 3);
    return State(r[0].toInt64(), r[1].text(), r[2].toInt64());
}

City cityFromRecord(const SqliteRecord& r) {
    requireColumns(r, 6);
    return City(r[0].toInt64(), r[1].text(), r[2].toInt64(), r[3].toInt64(), r[4].toDouble(), r[5].toDouble());
}

Music musicFromRecord(const SqliteRecord& r) {
    requireColumns(r, 7);
    return Music(r[0].toInt64(), r[1].text(), r[2].text(), r[3].text(), r[4].text(), r[5].text(), r[6].text());
}

AppUsageEvt appUsageEventFromRecord(const SqliteRecord& r) {
    requireColumns(r, 4);
    return AppUsageEvt(r[0].toInt64(), r[1].text(), r[2].text(), r[3].toInt64());
}

AppSearchEvt appSearchEventFromRecord(const SqliteRecord& r) {
    requireColumns(r, 5);
    return AppSearchEvt(static_cast<uint64_t>(r[0].toInt64()), r[1].text(), r[2].text(), r[3].text(), r[4].text());
}

AppPlaybackEvt appPlaybackEventFromRecord(const SqliteRecord& r) {
    requireColumns(r, 12);
    // SQLite integers are signed 64-bit, while these fields are unsigned. The cast keeps the bits,
    // so a stored -1 would read as 18446744073709551615.
    auto u = [&](int c) { return static_cast<uint64_t>(r[c].toInt64()); };
    return AppPlaybackEvt(u(0), u(1), r[2].text(), r[3].text(), r[4].text(), u(5), u(6), r[7].text(), u(8),
                          r[9].text(), r[10].toInt64(), r[11].text());
}

// Columns: radio, song, metadata, start_date, end_date, was_zapping; id 0.
AppSongEvt appSongEventFromRecord(const SqliteRecord& r) {
    // The statement selects no id, so the list cannot tell a caller which rows it holds;
    // highestAppSongEventId supplies the bound for a later removal instead.
    requireColumns(r, 6);
    auto u = [&](int c) { return static_cast<uint64_t>(r[c].toInt64()); };
    return AppSongEvt(0, u(0), u(1), r[3].text(), r[4].text(), u(5), r[2].text());
}

Operation operationFromRecord(const SqliteRecord& r) {
    requireColumns(r, 4);
    return Operation{r[0].toInt64(), r[1].toInt64(), r[2].toInt64(), r[3].toInt64()};
}

// The term of a name search as a LIKE pattern: trimmed, its wildcards and the escape character
// made literal, wrapped in "%".
std::string likePattern(const std::string& term) {
    const char* blanks = " \t\n\r\f\v";
    size_t first = term.find_first_not_of(blanks);
    size_t last = term.find_last_not_of(blanks);
    // For a blank or empty term both searches give npos, and the test keeps substr from being
    // called with it. The pattern then becomes "%%", which matches every text that is not NULL.
    std::string trimmed = first == std::string::npos ? std::string() : term.substr(first, last - first + 1);
    std::string pattern = "%";
    // The term " 50%_a " becomes "%50\%\_a%". Going byte by byte is fine for UTF-8, since the
    // bytes of a multi-byte character are all above the ASCII range and cannot equal one of the
    // three escaped characters.
    for (char c : trimmed) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

LastOpenURL lastOpenURLFromRecord(const SqliteRecord& r) {
    requireColumns(r, 3);
    return LastOpenURL(r[0].toInt64(), r[1].toInt64(), r[2].text());
}

}  // namespace

// The flags value -1 stands for "no flags given": open() then uses the SqliteFile overload without
// flags, and openReadConnection treats the file as writable.
DatabaseController::DatabaseController(std::string path, bool full) : DatabaseController(std::move(path), -1, full) {}

// Tracing follows the full setting unless the caller uses the constructor with four arguments.
DatabaseController::DatabaseController(std::string path, int flags, bool full)
    : DatabaseController(std::move(path), flags, full, full) {}

// Nothing touches the disk here; the SqliteFile object exists from now on but is closed until
// open() or build(). The trace setting reaches SQLite only when explicit flags are given.
DatabaseController::DatabaseController(std::string path, int flags, bool full, bool trace)
    : m_path(std::move(path)),
      m_flags(flags),
      m_full(full),
      m_trace(trace),
      m_pSqliteFile(std::make_unique<SqliteFile>()) {}

// Builds the file at once as a full controller. A constructor has no return value, so the outcome
// is kept in m_built. The read-only connection is not set up on this path, so until open() is
// called reads wait for m_mutex.
DatabaseController::DatabaseController(std::string path, const std::string& scriptPath, const std::string& feedPath)
    : DatabaseController(std::move(path), -1, true) {
    std::lock_guard guard(m_mutex);
    m_built = build(scriptPath, feedPath);
}

// Replaces whatever is at m_path: schema from the script, then content from the feed. It returns
// false at the first failure and leaves the file as far as it got, since each catalogue group is
// committed by itself. The caller holds m_mutex.
bool DatabaseController::build(const std::string& scriptPath, const std::string& feedPath) {
    std::error_code error;
    // remove() also returns false when there was no file, which is the normal case for a first
    // build; only a set error code means a failed deletion. Even then the build goes on and lets
    // open and the script decide.
    if (!std::filesystem::remove(m_path, error) && error)
        platform::Log::error("DatabaseController: Unable to delete file '%s'", m_path.c_str());
    SqliteStatus status;
    if (!m_pSqliteFile->open(m_path, false, &status) || !m_pSqliteFile->executeScript(scriptPath, &status)) {
        report(status);
        return false;
    }
    JSONExtractor extractor;
    if (!extractor.loadFromFile(feedPath)) {
        platform::Log::error("DatabaseController: %s", extractor.errorText().c_str());
        return false;
    }
    // Compiles the statements against the schema the script just made, so a script that lacks a
    // table or column fails before any data is written. It also marks the slots usable, which
    // setCurrentTimestamp below depends on.
    if (!checkStatements()) return false;
    std::vector<Genre> genres;
    std::vector<Country> countries;
    std::vector<State> states;
    std::vector<City> cities;
    std::vector<Radio> radios;
    // The initialiser runs all five extractions, in this order, before the loop looks at any
    // result. The file is therefore still without catalogue rows when one of them fails.
    struct Step {
        bool ok;
        const char* what;
    } steps[] = {
        {extractor.extractGenres(genres), "genres"},          {extractor.extractCountries(countries), "countries"},
        {extractor.extractStates(states), "states"},          {extractor.extractCities(cities), "cities"},
        {extractor.extractRadios(radios), "radios"},
    };
    for (const Step& step : steps) {
        if (!step.ok) {
            platform::Log::error("DatabaseController: Unable to extrat %s from JSON File", step.what);
            return false;
        }
    }
    // The timestamp is written last, and && skips it when a group failed, so a stored timestamp
    // means that the whole feed went in.
    return updateGenres(genres) && updateCountries(countries) && updateStates(states) && updateCities(cities) &&
           updateRadios(radios) && setCurrentTimestamp(extractor.extractTimestamp());
}

// Statements are finalised before their connection closes, because SQLite does not fully close a
// connection that still has statements. The same order holds for both connections.
DatabaseController::~DatabaseController() {
    std::lock_guard guard(m_mutex);
    closeReadConnection();
    finalizeStatements();
    m_pSqliteFile->close();
}

// Hands the held lock to the caller, who keeps it for as long as several calls must belong
// together. The mutex is recursive, so methods called from that thread can lock it again, while
// reads from other threads move to the read-only connection if there is one.
std::unique_lock<std::recursive_mutex> DatabaseController::lock() { return std::unique_lock(m_mutex); }

// The controller keeps ownership, so the pointer must not outlive it. Work done through it takes
// no lock here; a caller that shares the controller between threads holds lock() meanwhile.
SqliteFile* DatabaseController::getSqliteFile() {
    assert(m_pSqliteFile && "m_pSqliteFile");
    return m_pSqliteFile.get();
}

// Can be repeated: the read-only connection and the cached statements of an earlier open are
// dropped first, since they belong to the old connection. When the statement check fails, the
// result is false although the main connection stays open, with only the slots before the failing
// one usable.
bool DatabaseController::open() {
    std::lock_guard guard(m_mutex);
    closeReadConnection();
    finalizeStatements();
    SqliteStatus status;
    bool opened = m_flags == -1 ? m_pSqliteFile->open(m_path, false, &status)
                                : m_pSqliteFile->open(m_path, m_flags, m_trace, &status);
    if (!opened) {
        report(status);
        return false;
    }
    if (!checkStatements()) return false;
    // Comes after the whole check because preparedReadStatement relies on that and does not
    // consult m_usable. Its failure does not fail open(); reads then simply wait for the main
    // connection.
    openReadConnection();
    return true;
}

bool DatabaseController::hasReadConnection() {
    std::lock_guard guard(m_readMutex);
    return m_pReadFile != nullptr;
}

bool DatabaseController::isReadOnly() {
    std::lock_guard guard(m_mutex);
    sqlite3* db = m_pSqliteFile->handle();
    // Without an open connection the answer is true, so a caller that asks before writing holds
    // back. The test against 0 also counts SQLite's -1, for an unknown database name, as
    // read-only.
    return !db || sqlite3_db_readonly(db, "main") != 0;
}

void DatabaseController::releaseMemory() {
    // A writer holds the main connection for its whole run (a refresh, seconds): then its cache is
    // left alone rather than waited for.
    if (std::unique_lock writer(m_mutex, std::try_to_lock); writer.owns_lock()) {
        // The lock lives only to the end of this if statement, so m_mutex is already free again
        // when m_readMutex is taken below.
        if (sqlite3* db = m_pSqliteFile->handle()) sqlite3_db_release_memory(db);
    }
    // This one is waited for: it is held for a single query or for setting up and closing the
    // connection, not for a whole refresh.
    std::lock_guard guard(m_readMutex);
    if (m_pReadFile && m_pReadFile->handle()) sqlite3_db_release_memory(m_pReadFile->handle());
}

// Copies the write-ahead log into the database file and cuts the log to zero length. It waits for
// a running writer and does nothing on a closed or read-only file.
void DatabaseController::truncateWriteAheadLog() {
    std::lock_guard guard(m_mutex);
    sqlite3* db = m_pSqliteFile->handle();
    if (!db || sqlite3_db_readonly(db, "main") != 0) return;
    int logFrames = 0;
    int copiedFrames = 0;
    // The result is not looked at: when a reader still needs the log SQLite reports busy, the log
    // stays, and the data is intact either way. On a file that is not in WAL mode the call has
    // nothing to do.
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copiedFrames);
}

// Sets up the second connection that lets reads go on during a write. That works only in WAL mode,
// where readers see the last committed state without blocking on the writer. The caller holds
// m_mutex, and every early return leaves m_pReadFile null.
void DatabaseController::openReadConnection() {
    // A controller opened read-only (the shipped file, version checks) changes nothing in its file.
    if (m_flags != -1 && !(m_flags & SQLITE_OPEN_READWRITE)) return;
    sqlite3* db = m_pSqliteFile->handle();
    // The path is taken from the connection, not from m_path, so both connections name the same
    // file. The text belongs to the main connection and is valid only while that stays open.
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!file || !*file) return;  // in memory or temporary: no second connection sees it
    SqliteStatus status;
    auto mode = m_pSqliteFile->query("PRAGMA journal_mode=WAL", {}, &status);
    if (!mode || mode->getRecordsCount() < 1 || platform::asciiLowercased((*mode)[0][0].text()) != "wal") return;
    auto reader = std::make_unique<SqliteFile>();
    if (!reader->open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, false, &status)) {
        report(status);
        return;
    }
    // The member is set only after the file has opened, so a non-null m_pReadFile always stands
    // for a connection that was opened. Readers on other threads see it appear under m_readMutex.
    std::lock_guard guard(m_readMutex);
    m_pReadFile = std::move(reader);
}

// Waits for a read in progress, then drops the statements before the connection they belong to.
// The record of unpreparable slots is cleared too, since a later file may have the schema they
// need.
void DatabaseController::closeReadConnection() {
    std::lock_guard guard(m_readMutex);
    if (!m_pReadFile) return;
    for (auto& statement : m_readStatements) {
        m_pReadFile->finalize(statement);
        statement = nullptr;
    }
    m_readUnpreparable.reset();
    m_pReadFile->close();
    m_pReadFile.reset();
}

namespace {

// The statements open() checks, in order, with those an old file may lack (not compiled at open,
// usable once the check has reached them). A reduced controller stops after the first five.
struct CheckedStatement {
    // The index used for m_statements, m_readStatements, m_usable and kStatementSql alike.
    DatabaseController::Statement slot;
    // True for a statement whose absence must not stop open(). Its first use compiles it, and if
    // that fails the list is simply empty and nothing is logged.
    bool optional;
};
constexpr CheckedStatement kCheckOrder[] = {
    {DatabaseController::StmtSetSetting, false},
    {DatabaseController::StmtSettingWithKey, false},
    {DatabaseController::StmtUserSelectedRadios, false},
    {DatabaseController::StmtUserSelectedPodcasts, true},
    {DatabaseController::StmtAllPodcasts, true},
    {DatabaseController::StmtAllTops, true},
    {DatabaseController::StmtAllRecords, true},
    {DatabaseController::StmtAllEntities, false},
    // The full set from here.
    {DatabaseController::StmtRadioStreams, false},
    {DatabaseController::StmtRadioFrequencies, false},
    {DatabaseController::StmtRadioWithID, false},
    {DatabaseController::StmtAllGenres, false},
    {DatabaseController::StmtGenresForCountryCode, false},
    {DatabaseController::StmtAllRadios, false},
    {DatabaseController::StmtRadiosWithName, false},
    {DatabaseController::StmtRadiosFromCountry, false},
    {DatabaseController::StmtRadiosFromCountryCode, false},
    {DatabaseController::StmtRadiosForGenre, false},
    {DatabaseController::StmtRadiosForGenreInCountry, false},
    {DatabaseController::StmtRadiosFromCity, false},
    {DatabaseController::StmtRadiosFromState, false},
    {DatabaseController::StmtNearRadios, false},
    {DatabaseController::StmtAddEntity, false},
    {DatabaseController::StmtRemoveEntity, false},
    {DatabaseController::StmtAddRecord, false},
    {DatabaseController::StmtRemoveRecord, false},
    {DatabaseController::StmtUserSelectedTops, false},
    {DatabaseController::StmtUserSelectedMusics, false},
    {DatabaseController::StmtEntitiesOfSubtype, false},
    {DatabaseController::StmtAddUsageEvent, false},
    {DatabaseController::StmtAddPlaybackEvent, false},
    {DatabaseController::StmtAddSearchEvent, false},
    {DatabaseController::StmtAddSongEvent, false},
    {DatabaseController::StmtAllUsageEvents, false},
    {DatabaseController::StmtAllPlaybackEvents, false},
    {DatabaseController::StmtAllSearchEvents, false},
    {DatabaseController::StmtAllSongEvents, false},
    {DatabaseController::StmtDeleteUsageEvents, false},
    {DatabaseController::StmtDeletePlaybackEvents, false},
    {DatabaseController::StmtDeleteSearchEvents, false},
    {DatabaseController::StmtDeleteSongEvents, false},
    {DatabaseController::StmtSongRecords, false},
    {DatabaseController::StmtRadioRecords, false},
    {DatabaseController::StmtAddTop, false},
    {DatabaseController::StmtRemoveTop, false},
    {DatabaseController::StmtRemoveAllTops, false},
    {DatabaseController::StmtAllMusics, false},
    {DatabaseController::StmtAddMusic, false},
    {DatabaseController::StmtRemoveMusic, false},
    {DatabaseController::StmtAddPodcast, false},
    {DatabaseController::StmtRemovePodcast, false},
    {DatabaseController::StmtPodcastIsSelected, false},
    {DatabaseController::StmtLastOpenURLs, false},
    {DatabaseController::StmtAddLastOpenURL, false},
    {DatabaseController::StmtRemoveLastOpenURL, false},
    {DatabaseController::StmtAllOperations, false},
    {DatabaseController::StmtAddOperation, false},
    {DatabaseController::StmtDeleteOperations, false},
    {DatabaseController::StmtCityById, false},
    {DatabaseController::StmtStatesByCountry, false},
    {DatabaseController::StmtCitiesForState, false},
};
// The entries from StmtSetSetting to StmtAllEntities, eight in all. sqlOf uses the same number, so
// moving an entry across this border changes what a reduced controller can run.
constexpr size_t kReducedCount = 8;
// A new statement needs an entry in the table above as well as its text in kStatementSql at the
// position of its enum value. This catches a missing check entry, but an entry listed twice in
// place of another would still pass.
static_assert(std::size(kCheckOrder) == DatabaseController::StatementCount);

const CheckedStatement* checked(DatabaseController::Statement slot) {
    for (const CheckedStatement& c : kCheckOrder)
        if (c.slot == slot) return &c;
    return nullptr;
}

}  // namespace

// Gives the text for this controller's mode, or null when the mode does not have the statement. In
// reduced mode the position in kCheckOrder decides: StmtAllTops at index 5 is available,
// StmtRadioStreams at index 8 is not.
const char* DatabaseController::sqlOf(Statement slot) const {
    if (!m_full) {
        if (checked(slot) - kCheckOrder >= static_cast<std::ptrdiff_t>(kReducedCount)) return nullptr;
        if (slot == StmtUserSelectedRadios) return kReducedUserSelectedRadiosSql;
    }
    return kStatementSql[slot];
}

bool DatabaseController::checkStatements() {
    // Each required statement is compiled once and dropped at once: a file whose schema lacks
    // what one needs is refused here, as before, while a statement costs nothing until a call
    // needs it. A failure leaves usable only the statements checked before it.
    size_t count = m_full ? std::size(kCheckOrder) : kReducedCount;
    for (size_t i = 0; i < count; ++i) {
        Statement slot = kCheckOrder[i].slot;
        // An optional slot is marked usable untested; preparedStatement finds out later whether
        // the file really has the table.
        if (!kCheckOrder[i].optional) {
            SqliteStatus status;
            sqlite3_stmt* statement = m_pSqliteFile->prepare(sqlOf(slot), &status);
            if (!statement) {
                report(status);
                return false;
            }
            m_pSqliteFile->finalize(statement);
        }
        m_usable[slot] = true;
    }
    return true;
}

// Compiles a statement of the main connection on first use and keeps it for later calls. Null
// means that the slot was not reached by the check, failed to compile or the file is closed. The
// caller holds m_mutex while it uses the result.
sqlite3_stmt* DatabaseController::preparedStatement(Statement slot) {
    if (m_statements[slot] || !m_usable[slot] || !m_pSqliteFile->isOpen()) return m_statements[slot];
    SqliteStatus status;
    m_statements[slot] = m_pSqliteFile->prepare(sqlOf(slot), &status);
    if (!m_statements[slot]) {
        // Stops later calls from compiling the same failing text again; only a new check, made by
        // open(), gives the slot another chance.
        m_usable[slot] = false;
        // An old file may lack the optional lists; a required statement fails only when the schema
        // changed since open().
        if (!checked(slot)->optional) report(status);
    }
    return m_statements[slot];
}

// The counterpart for the read-only connection; the caller holds m_readMutex. Null sends runList
// to the main connection, so a slot that cannot run here still gets its answer, only later.
sqlite3_stmt* DatabaseController::preparedReadStatement(Statement slot) {
    // The read-only connection exists only after a whole check, so the set decides alone.
    if (!m_pReadFile || m_readStatements[slot] || m_readUnpreparable[slot]) return m_readStatements[slot];
    const char* sql = sqlOf(slot);
    // sqlOf gives null for slots outside a reduced controller's set. Compiling can also fail
    // although the check passed, because a function registered on one SQLite connection, such as
    // the distance used by NearRadios, is unknown on another unless registered there too.
    sqlite3_stmt* statement = sql ? m_pReadFile->prepare(sql) : nullptr;
    // Only a statement that reads may run there.
    if (statement && !sqlite3_stmt_readonly(statement)) {
        m_pReadFile->finalize(statement);
        statement = nullptr;
    }
    // Remembers the failure, so that each later read under contention goes straight to waiting
    // instead of compiling again.
    if (!statement) m_readUnpreparable[slot] = true;
    m_readStatements[slot] = statement;
    return statement;
}

// Also withdraws every slot's usable mark: after this, runList gives empty lists and runChange
// gives false until a check has run again.
void DatabaseController::finalizeStatements() {
    for (auto& statement : m_statements) {
        m_pSqliteFile->finalize(statement);
        statement = nullptr;
    }
    m_usable.reset();
}

void DatabaseController::report(const SqliteStatus& status) {
    platform::Log::error("DatabaseController: %s", status.message.c_str());
}

void DatabaseController::reportNonQuery(const SqliteStatus& status) {
    platform::Log::error("Error Executing the NonQuery: %s", status.message.c_str());
}

// Turns a record set into a list and takes it over, so the records are freed on return. A failed
// query is logged and gives an empty list, which callers cannot tell from a query without rows;
// readWhole exists for those that must.
template <class T, class Map>
std::vector<T> DatabaseController::mapRecords(std::unique_ptr<SqliteRecordSet> records, const SqliteStatus& status,
                                              Map map) {
    std::vector<T> list;
    if (!records) {
        if (!status.ok()) report(status);
        return list;
    }
    list.reserve(static_cast<size_t>(records->getRecordsCount()));
    for (int i = 0; i < records->getRecordsCount(); ++i) list.push_back(map((*records)[i]));
    return list;
}

// Runs a slot's statement and maps its rows. The main connection is preferred; when another thread
// holds it, the read-only one answers at once, and only without a usable statement there does the
// call wait. The two mutexes are never waited for in the opposite order to open() and the
// destructor, which take m_mutex first.
template <class T, class Map>
std::vector<T> DatabaseController::runList(Statement slot, const SqliteArguments& arguments, Map map) {
    // The mutex is recursive, so a thread that already holds it succeeds here and reads through
    // the main connection. It therefore sees its own uncommitted changes, which the read-only
    // connection would not show.
    std::unique_lock guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        // Another thread writes: the read-only connection answers with what is committed.
        {
            std::lock_guard readGuard(m_readMutex);
            if (sqlite3_stmt* statement = preparedReadStatement(slot)) {
                SqliteStatus status;
                auto records = m_pReadFile->query(statement, arguments, &status);
                // The rows are mapped while m_readMutex is still held, so the cached statement
                // cannot be used by another reader or finalised in the meantime.
                return mapRecords<T>(std::move(records), status, map);
            }
        }
        // m_readMutex was released at the end of the block above. Waiting here with it held could
        // deadlock with open(), which holds m_mutex and then asks for m_readMutex.
        guard.lock();
    }
    sqlite3_stmt* statement = preparedStatement(slot);
    if (!statement) return {};
    SqliteStatus status;
    auto records = m_pSqliteFile->query(statement, arguments, &status);
    return mapRecords<T>(std::move(records), status, map);
}

// The same choice of connection for texts without a slot. They are compiled on each call and are
// not covered by the check, so a schema that lacks their columns shows up only here, as a logged
// error and an empty list.
template <class T, class Map>
std::vector<T> DatabaseController::runListSql(const char* sql, const SqliteArguments& arguments, Map map) {
    std::unique_lock guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        {
            std::lock_guard readGuard(m_readMutex);
            // If the read-only connection exists its result is final, even an error; unlike
            // runList there is no second try on the main connection. Statements passed in must
            // therefore be plain reads that need no function registered only there.
            if (m_pReadFile) {
                SqliteStatus status;
                auto records = m_pReadFile->query(sql, arguments, &status);
                return mapRecords<T>(std::move(records), status, map);
            }
        }
        guard.lock();
    }
    if (!m_pSqliteFile->isOpen()) return {};
    SqliteStatus status;
    auto records = m_pSqliteFile->query(sql, arguments, &status);
    return mapRecords<T>(std::move(records), status, map);
}

// Reads a list so that failure and emptiness stay apart: false means the statement was unavailable
// or failed and leaves the target as it was, true with an empty list means no rows. It takes no
// lock itself; the caller holds m_mutex.
template <class T, class Map>
bool DatabaseController::readWhole(Statement slot, Map map, std::vector<T>& into) {
    sqlite3_stmt* statement = preparedStatement(slot);
    if (!statement) return false;
    SqliteStatus status;
    auto records = m_pSqliteFile->query(statement, {}, &status);
    if (!records && !status.ok()) {
        report(status);
        return false;
    }
    into = mapRecords<T>(std::move(records), status, map);
    return true;
}

// Runs one statement once per item inside an exclusive transaction, so either all items are stored
// or none. The bind function returns the arguments in the order of the placeholders. An empty list
// commits an empty transaction and returns true.
template <class T, class Bind>
bool DatabaseController::writeList(const char* sql, const std::vector<T>& items, Bind bind) {
    std::lock_guard guard(m_mutex);
    if (!m_pSqliteFile->isOpen()) return false;
    SqliteFile& file = *m_pSqliteFile;
    SqliteStatus status;
    sqlite3_stmt* statement = file.prepare(sql, &status);
    // If compiling fails, || skips the transaction, so this path has nothing to roll back. The
    // statement can be null when it reaches finalize.
    if (!statement || !file.beginExclusiveTransaction(&status)) {
        report(status);
        file.finalize(statement);
        return false;
    }
    for (const T& item : items) {
        if (!file.execute(statement, bind(item), &status)) {
            // A copy of the failure is taken before the rollback and logged after it, so the
            // exclusive lock on the file is given up before the log is written.
            SqliteStatus failure = status;
            file.rollbackTransaction();
            report(failure);
            file.finalize(statement);
            return false;
        }
    }
    file.finalize(statement);
    if (!file.commitTransaction(&status)) {
        SqliteStatus failure = status;
        file.rollbackTransaction();
        report(failure);
        return false;
    }
    return true;
}

// Runs a changing statement on the main connection. True means that it ran, not that a row
// changed: deleting an id that is not there also succeeds. With quiet set, a failed run is not
// logged and the return value is the only sign of it.
bool DatabaseController::runChange(Statement slot, const SqliteArguments& arguments, bool quiet) {
    std::lock_guard guard(m_mutex);
    sqlite3_stmt* statement = preparedStatement(slot);
    if (!statement) return false;
    SqliteStatus status;
    if (m_pSqliteFile->execute(statement, arguments, &status)) return true;
    if (!quiet) reportNonQuery(status);
    return false;
}

// Settings --------------------------------------------------------------------

std::string DatabaseController::settingWithKey(const std::string& key) {
    // A missing key, an empty stored value and a failed read all come back as an empty string, so
    // callers need a default that suits all three.
    auto values = runList<std::string>(StmtSettingWithKey, {key}, [](const SqliteRecord& r) {
        requireColumns(r, 1);
        return r[0].text();
    });
    return values.empty() ? std::string() : values.front();
}

bool DatabaseController::setSetting(const std::string& key, const std::string& value) {
    return runChange(StmtSetSetting, {key, value}, true);
}

std::string DatabaseController::currentTimestamp() { return settingWithKey("setting_key.server_timestamp"); }

bool DatabaseController::setCurrentTimestamp(const std::string& timestamp) {
    return setSetting("setting_key.server_timestamp", timestamp);
}

bool DatabaseController::isTimestampSyncEnabled() {
    // atoi gives 0 for an empty string, so synchronisation counts as off until it has been
    // switched on once.
    return std::atoi(settingWithKey("setting_key.server_timestamp.sync").c_str()) != 0;
}

bool DatabaseController::setTimestampSyncEnabled(bool enabled) {
    return setSetting("setting_key.server_timestamp.sync", enabled ? "1" : "0");
}

// Catalogue writers -------------------------------------------------------------

bool DatabaseController::updateGenres(const std::vector<Genre>& genres) {
    return writeList("INSERT OR REPLACE INTO genre(id, name) VALUES(?, ?)", genres,
                     [](const Genre& g) { return SqliteArguments{g.id, g.name}; });
}

bool DatabaseController::updateCountries(const std::vector<Country>& countries) {
    // Codes are stored in ASCII lower case, so "US" from the feed becomes "us". The lookups by
    // code pass their argument on unchanged, so callers should give the lower-case form.
    return writeList("INSERT OR REPLACE INTO country(id, name, code,use_states, enabled) VALUES(?, ?, ?, ?, ?)",
                     countries, [](const Country& c) {
                         return SqliteArguments{c.id, c.name, platform::asciiLowercased(c.code), c.use_states ? 1 : 0,
                                                c.enabled ? 1 : 0};
                     });
}

bool DatabaseController::updateStates(const std::vector<State>& states) {
    return writeList("INSERT OR REPLACE INTO state(id, name, country) VALUES(?, ?, ?)", states,
                     [](const State& st) { return SqliteArguments{st.id, st.name, st.country}; });
}

bool DatabaseController::updateCities(const std::vector<City>& cities) {
    return writeList(
        "INSERT OR REPLACE INTO city(id, name, state, country, latitude, longitude) VALUES(?, ?, ?, ?, ?, ?)", cities,
        [](const City& c) { return SqliteArguments{c.id, c.name, c.state, c.country, c.latitude, c.longitude}; });
}

bool DatabaseController::applyGlobalOperations(const std::vector<Radio>& radios) {
    // A plain UPDATE: ids that are not in the catalogue match no row and are skipped without an
    // error. Names, streams and links of the radios stay untouched.
    return writeList("UPDATE radio set ord=?,hidden=? WHERE id=?;", radios,
                     [](const Radio& r) { return SqliteArguments{r.ord, r.hidden ? 1 : 0, r.id}; });
}

// Leaves the stored server timestamp as it is, as build() needs, which writes it separately at the
// end.
bool DatabaseController::updateRadios(const std::vector<Radio>& radios) { return updateRadios(radios, std::nullopt); }

// Applies a batch of radios in one exclusive transaction, together with the timestamp when one is
// given. A stored timestamp therefore never claims radios that were not saved. The mutex is held
// for the whole run, and reads from other threads go to the read-only connection meanwhile.
bool DatabaseController::updateRadios(const std::vector<Radio>& radios, const std::optional<std::string>& timestamp) {
    std::lock_guard guard(m_mutex);
    if (!m_pSqliteFile->isOpen()) return false;
    SqliteFile& file = *m_pSqliteFile;
    // The enumerators index both the texts and the compiled statements, so the order here and in
    // the array below must stay the same.
    enum { Upsert, CityLink, GenreLink, StreamUpsert, StreamPurge, RadioDelete, CityPurge, GenrePurge, Count };
    static const char* const sql[Count] = {
        ("INSERT OR REPLACE INTO radio(id, ord, name, search_terms, country, image_url, hidden, has_metadata)   "
         "VALUES(?, ?, ?, ?, ?, ?, ?, ?)"),
        "INSERT OR REPLACE INTO radios_cities(radio, city, frequency)      VALUES(?, ?, ?)",
        "INSERT OR REPLACE INTO radios_genres(radio, genre)                VALUES(?, ?)",
        "INSERT OR REPLACE INTO stream(id, radio, quality, url, rank)      VALUES(?, ?, ?, ?, ?)",
        "DELETE FROM stream WHERE radio = ?",
        "DELETE FROM radio WHERE id = ?",
        "DELETE FROM radios_cities WHERE radio = ?",
        "DELETE FROM radios_genres WHERE radio = ?",
    };
    // Starts with null pointers, so finalizeAll can run after a failure halfway through the
    // compile loop and meets only finished or null entries.
    sqlite3_stmt* statements[Count] = {};
    auto finalizeAll = [&] {
        for (auto& statement : statements) {
            file.finalize(statement);
            statement = nullptr;
        }
    };
    SqliteStatus status;
    for (int i = 0; i < Count; ++i) {
        statements[i] = file.prepare(sql[i], &status);
        if (!statements[i]) {
            report(status);
            finalizeAll();
            return false;
        }
    }
    if (!file.beginExclusiveTransaction(&status)) {
        report(status);
        finalizeAll();
        return false;
    }
    // Common exit for a failure inside the transaction. It reads status by reference, so it logs
    // the error of the last step that wrote to it.
    auto fail = [&] {
        SqliteStatus failure = status;
        file.rollbackTransaction();
        report(failure);
        finalizeAll();
        return false;
    };
    for (const Radio& radio : radios) {
        // The remembered stream address may refer to a stream that is about to be replaced. The
        // call locks m_mutex a second time, which the recursive mutex allows, and runs on the same
        // connection, so its deletion belongs to this transaction and a later rollback undoes it.
        if (!removeLastOpenURL(radio.id)) {
            // Reported by removeLastOpenURL; the update goes on.
        }
        // A radio's streams and links are rewritten from its entry; a disabled radio keeps none.
        if (!file.execute(statements[StreamPurge], {radio.id}, &status) ||
            !file.execute(statements[CityPurge], {radio.id}, &status) ||
            !file.execute(statements[GenrePurge], {radio.id}, &status))
            return fail();
        // A disabled entry is a removal order: its streams and links went in the purge above, its
        // radio row goes here, and nothing is written back.
        if (!radio.enabled) {
            if (!file.execute(statements[RadioDelete], {radio.id}, &status)) return fail();
            continue;
        }
        if (!file.execute(statements[Upsert],
                          {radio.id, radio.ord, radio.name, radio.search_terms, radio.country, radio.image_url,
                           radio.hidden ? 1 : 0, radio.has_metadata ? 1 : 0},
                          &status))
            return fail();
        // An entry is complete in itself, not a difference: a radio that had three cities and now
        // lists one ends up with one, because the purge came first. An empty list leaves the radio
        // without any.
        for (const Frequency& frequency : radio.frequencies) {
            if (!file.execute(statements[CityLink], {radio.id, frequency.city, frequency.frequency}, &status))
                return fail();
        }
        for (int64_t genre : radio.genres) {
            if (!file.execute(statements[GenreLink], {radio.id, genre}, &status)) return fail();
        }
        for (const Stream& stream : radio.streams) {
            if (!file.execute(statements[StreamUpsert], {stream.id, radio.id, stream.quality, stream.url, stream.rank},
                              &status))
                return fail();
        }
    }
    if (timestamp) {
        // The cached slot statement is used here instead of setSetting, so that an error stops the
        // batch and rolls it back. Being cached, it is not finalised with the others.
        sqlite3_stmt* setSetting = preparedStatement(StmtSetSetting);
        if (!setSetting || !file.execute(setSetting, {"setting_key.server_timestamp", *timestamp}, &status))
            return fail();
    }
    finalizeAll();
    // The local statements are already gone at this point, so a failed commit only has to roll
    // back and log. Without the rollback the connection could stay inside the transaction and the
    // next one could not begin.
    if (!file.commitTransaction(&status)) {
        SqliteStatus failure = status;
        file.rollbackTransaction();
        report(failure);
        return false;
    }
    return true;
}

// Queries ---------------------------------------------------------------------

std::vector<Radio> DatabaseController::allRadios() { return runList<Radio>(StmtAllRadios, {}, radioFromRecord); }

// Null stands for an unknown id and for a failed read alike. The radio comes without a city label,
// since this statement does not select one.
std::unique_ptr<Radio> DatabaseController::radioWithID(int64_t id) {
    auto radios = runList<Radio>(StmtRadioWithID, {id}, radioFromRecord);
    if (radios.empty()) return nullptr;
    return std::make_unique<Radio>(std::move(radios.front()));
}

std::vector<Radio> DatabaseController::allRadiosWithName(const std::string& term) {
    std::string pattern = likePattern(term);
    // Bound twice, once for the name and once for the search terms; a match in either is enough.
    return runList<Radio>(StmtRadiosWithName, {pattern, pattern}, radioFromRecord);
}

std::vector<Radio> DatabaseController::allRadiosFromCountry(int64_t country) {
    // This statement has no ORDER BY, so the sequence is up to SQLite, unlike the variant by
    // country code, which sorts by ord.
    return runList<Radio>(StmtRadiosFromCountry, {country}, radioFromRecord);
}

std::vector<Radio> DatabaseController::allRadiosFromCountryCode(const std::string& code) {
    return runList<Radio>(StmtRadiosFromCountryCode, {code}, radioFromRecord);
}

std::vector<Radio> DatabaseController::allRadiosForGenre(int64_t genre) {
    return runList<Radio>(StmtRadiosForGenre, {genre}, radioFromRecord);
}

std::vector<Radio> DatabaseController::allRadiosForGenreInCountry(int64_t genre, int64_t country) {
    return runList<Radio>(StmtRadiosForGenreInCountry, {genre, country}, radioFromRecord);
}

std::vector<Radio> DatabaseController::allRadiosFromCity(int64_t city) {
    return runList<Radio>(StmtRadiosFromCity, {city}, radioFromRecord);
}

std::vector<Radio> DatabaseController::allRadiosFromState(int64_t state) {
    return runList<Radio>(StmtRadiosFromState, {state}, radioFromRecord);
}

// Latitude comes before longitude, matching the placeholders of distance(). The limit of 500
// counts radio and city pairs, not radios: one linked to two near cities takes up two rows, each
// with its own label.
std::vector<Radio> DatabaseController::allNearRadios(float latitude, float longitude) {
    return runList<Radio>(StmtNearRadios, {latitude, longitude}, radioFromRecord);
}

std::vector<Genre> DatabaseController::allGenres() { return runList<Genre>(StmtAllGenres, {}, genreFromRecord); }

std::vector<Genre> DatabaseController::allGenresForCountryCode(const std::string& code) {
    return runList<Genre>(StmtGenresForCountryCode, {code}, genreFromRecord);
}

// Leaves out disabled countries and those without a radio, so an entry chosen from this list leads
// to at least one radio row. everyCountry gives the table without these conditions.
std::vector<Country> DatabaseController::allCountries() {
    return runListSql<Country>("SELECT id, name, code, use_states, enabled FROM country WHERE country.id IN (SELECT "
                               "DISTINCT country FROM radio) AND enabled=1 ORDER BY name;",
                               {}, countryFromRecord);
}

// Null when the radio is unknown, when its country has no row or when the read failed.
std::unique_ptr<Country> DatabaseController::countryOfRadio(int64_t radio) {
    auto countries = runListSql<Country>("select c.id, c.name, c.code, c.use_states, c.enabled from country c, radio "
                                         "r where c.id = r.country AND r.id = ?",
                                         {radio}, countryFromRecord);
    if (countries.empty()) return nullptr;
    return std::make_unique<Country>(std::move(countries.front()));
}

std::vector<Country> DatabaseController::everyCountry() {
    return runListSql<Country>("SELECT id, name, code, use_states, enabled FROM country ORDER BY id", {},
                               countryFromRecord);
}

// Should several rows share the code, the first one SQLite returns is used.
std::unique_ptr<Country> DatabaseController::countryForCountryCode(const std::string& code) {
    auto countries = runListSql<Country>("SELECT id, name, code, use_states, enabled FROM country WHERE code=?", {code},
                                         countryFromRecord);
    if (countries.empty()) return nullptr;
    return std::make_unique<Country>(std::move(countries.front()));
}

std::vector<State> DatabaseController::allStateByCountry(int64_t country) {
    return runList<State>(StmtStatesByCountry, {country}, stateFromRecord);
}

std::vector<City> DatabaseController::allCitiesForCountry(int64_t country) {
    // Only cities with at least one radio link are listed, and the country is that of the city,
    // not of the radio. allCitiesForState has no such condition and also lists cities without
    // radios.
    return runListSql<City>("SELECT city.id, name, state, country, latitude, longitude FROM city WHERE city.id IN "
                            "(SELECT DISTINCT city FROM radios_cities WHERE city != 0) AND country = ? ORDER BY name;",
                            {country}, cityFromRecord);
}

std::vector<City> DatabaseController::allCitiesForState(int64_t state) {
    return runList<City>(StmtCitiesForState, {state}, cityFromRecord);
}

City DatabaseController::cityById(int64_t id) {
    auto cities = runList<City>(StmtCityById, {id}, cityFromRecord);
    // An unknown id gives a default-constructed City instead of null, so the caller has to
    // recognise that value as "not found".
    return cities.empty() ? City() : cities.front();
}

std::vector<Stream> DatabaseController::allStreamsOfRadio(int64_t radio) {
    return runList<Stream>(StmtRadioStreams, {radio}, streamFromRecord);
}

std::vector<Frequency> DatabaseController::allFrequenciesOfRadio(int64_t radio) {
    return runList<Frequency>(StmtRadioFrequencies, {radio}, frequencyFromRecord);
}

// User data -------------------------------------------------------------------

bool DatabaseController::addUserSelectedEntity(int64_t id, int64_t type, int64_t subtype) {
    return runChange(StmtAddEntity, {id, type, subtype}, false);
}

bool DatabaseController::removeUserSelectedEntity(int64_t id, int64_t type, int64_t subtype) {
    // All three values have to match, so the same id kept under another type or subtype stays.
    return runChange(StmtRemoveEntity, {id, type, subtype}, false);
}

std::vector<Entity> DatabaseController::userSelectedEntities(int64_t subtype) {
    return runList<Entity>(StmtEntitiesOfSubtype, {subtype}, entityFromRecord);
}

std::vector<Entity> DatabaseController::allEntities() {
    return runList<Entity>(StmtAllEntities, {}, entityFromRecord);
}

std::vector<Radio> DatabaseController::userSelectedRadios(int64_t subtype) {
    // Works in a reduced controller too, where sqlOf supplies the shorter text: search terms then
    // repeat the name, and hidden and has_metadata read false.
    return runList<Radio>(StmtUserSelectedRadios, {subtype}, radioFromRecord);
}

std::vector<Podcast> DatabaseController::userSelectedPodcasts(int64_t subtype) {
    // An old file without this table gives an empty list and no log entry, because the slot is
    // optional.
    return runList<Podcast>(StmtUserSelectedPodcasts, {subtype}, podcastFromRecord);
}

std::vector<Top> DatabaseController::userSelectedTops(int64_t subtype) {
    // Tops and musics share one statement text and one table; only the mapping differs, and here
    // the country code is dropped.
    return runList<Top>(StmtUserSelectedTops, {subtype}, topFromRecord);
}

std::vector<Music> DatabaseController::userSelectedMusics(int64_t subtype) {
    return runList<Music>(StmtUserSelectedMusics, {subtype}, musicFromRecord);
}

std::vector<Top> DatabaseController::allTops() { return runList<Top>(StmtAllTops, {}, topFromRecord); }

bool DatabaseController::addTop(int64_t id, const std::string& name, const std::string& artist,
                                const std::string& streamUrl, const std::string& itunesUrl,
                                const std::string& imageUrl) {
    // An existing row with the same key is deleted and inserted anew. country_code is not among
    // the columns, so replacing an entry written by addMusic sets it back to the column's default.
    return runChange(StmtAddTop, {id, name, artist, streamUrl, itunesUrl, imageUrl}, false);
}

// Tops and musics are rows of the same table, so this and removeMusic delete the same row for the
// same id.
bool DatabaseController::removeTop(int64_t id) { return runChange(StmtRemoveTop, {id}, false); }

// Clears the entries added by addMusic as well, since they live in the same table.
bool DatabaseController::removeAllTops() { return runChange(StmtRemoveAllTops, {}, false); }

std::vector<Music> DatabaseController::allMusics() { return runList<Music>(StmtAllMusics, {}, musicFromRecord); }

bool DatabaseController::addMusic(int64_t id, const std::string& name, const std::string& artist,
                                  const std::string& streamUrl, const std::string& itunesUrl,
                                  const std::string& imageUrl, const std::string& countryCode) {
    return runChange(StmtAddMusic, {id, name, artist, streamUrl, itunesUrl, imageUrl, countryCode}, false);
}

bool DatabaseController::removeMusic(int64_t id) { return runChange(StmtRemoveMusic, {id}, false); }

std::vector<Podcast> DatabaseController::allPodcasts() {
    return runList<Podcast>(StmtAllPodcasts, {}, podcastFromRecord);
}

bool DatabaseController::addPodcast(int64_t id, const std::string& name, const std::string& artist,
                                    const std::string& imageUrl, const std::string& countryCode) {
    return runChange(StmtAddPodcast, {id, name, artist, imageUrl, countryCode}, false);
}

bool DatabaseController::removePodcast(int64_t id) { return runChange(StmtRemovePodcast, {id}, false); }

std::vector<Record> DatabaseController::allRecords() {
    return runList<Record>(StmtAllRecords, {}, recordFromRecord);
}

std::vector<Record> DatabaseController::allRecordsRadios() {
    // A record whose top_id is 0 belongs to no song and counts as a radio recording;
    // allRecordsMusics asks for the others. A row with NULL there would match neither, though
    // allRecords would list it.
    return runList<Record>(StmtRadioRecords, {0}, recordFromRecord);
}

std::vector<Record> DatabaseController::allRecordsMusics() {
    return runList<Record>(StmtSongRecords, {0}, recordFromRecord);
}

bool DatabaseController::addRecord(const std::string& name, const std::string& fileName, const std::string& imageUrl,
                                   const std::string& recordDate, int64_t topId) {
    // A plain INSERT, in contrast to tops and podcasts: adding the same recording twice is left to
    // the table's own constraints to allow or refuse.
    return runChange(StmtAddRecord, {name, fileName, imageUrl, recordDate, topId}, false);
}

bool DatabaseController::removeRecord(const std::string& fileName) {
    // Records are removed by file name, not by id, so every row that names the file goes.
    return runChange(StmtRemoveRecord, {fileName}, false);
}

// Reads the four user lists as one consistent set: the mutex is held throughout, so no change made
// through this controller can fall between two of them. Lists already read are discarded when a
// later one fails.
std::optional<DatabaseController::UserData> DatabaseController::readUserData() {
    std::lock_guard guard(m_mutex);
    UserData data;
    // A missing optional table ends in nullopt here, while allTops() and its like would give an
    // empty list. A caller that copies the data elsewhere thus never mistakes an unreadable list
    // for an empty one.
    if (!readWhole(StmtAllEntities, entityFromRecord, data.entities) ||
        !readWhole(StmtAllPodcasts, podcastFromRecord, data.podcasts) ||
        !readWhole(StmtAllTops, topFromRecord, data.tops) || !readWhole(StmtAllRecords, recordFromRecord, data.records))
        return std::nullopt;
    return data;
}

std::vector<LastOpenURL> DatabaseController::lastOpenURLs(int64_t radio) {
    return runList<LastOpenURL>(StmtLastOpenURLs, {radio}, lastOpenURLFromRecord);
}

bool DatabaseController::addLastOpenURL(int64_t radio, int64_t stream, const std::string& streamUrl) {
    return runChange(StmtAddLastOpenURL, {radio, stream, streamUrl}, false);
}

bool DatabaseController::removeLastOpenURL(int64_t radio) {
    return runChange(StmtRemoveLastOpenURL, {radio}, false);
}

// Events waiting for upload ---------------------------------------------------------

bool DatabaseController::addAppUsageEvent(const std::string& sessionId, const std::string& date, int64_t startup) {
    // The event writers pass quiet, so a failed insert leaves no log entry; a caller that cares
    // has to check the result.
    return runChange(StmtAddUsageEvent, {sessionId, date, startup}, true);
}

bool DatabaseController::addAppPlaybackEvent(uint64_t radio, const std::string& startDate, const std::string& playDate,
                                             const std::string& endDate, bool success, uint64_t stream,
                                             const std::string& streamUrl, bool metadata,
                                             const std::string& errorDomain, int64_t errorCode,
                                             const std::string& errorDescription) {
    // The order follows the column list of AddPlaybackEvent. Flags are bound as 1 or 0, the form
    // in which appPlaybackEventFromRecord reads them back.
    return runChange(StmtAddPlaybackEvent,
                     {radio, startDate, playDate, endDate, success ? 1 : 0, stream, streamUrl, metadata ? 1 : 0,
                      errorDomain, errorCode, errorDescription},
                     true);
}

bool DatabaseController::addAppSearchEvent(const std::string& searchTerm, const std::string& originOfSearch,
                                           const std::string& countryCode, const std::string& date) {
    return runChange(StmtAddSearchEvent, {searchTerm, originOfSearch, countryCode, date}, true);
}

bool DatabaseController::addAppSongEvent(uint64_t radio, uint64_t song, const std::string& startDate,
                                         const std::string& endDate, uint64_t wasZapping,
                                         const std::string& metadata) {
    return runChange(StmtAddSongEvent, {radio, song, startDate, endDate, wasZapping, metadata}, true);
}

std::vector<AppUsageEvt> DatabaseController::allAppUsageEvents() {
    return runList<AppUsageEvt>(StmtAllUsageEvents, {}, appUsageEventFromRecord);
}

std::vector<AppPlaybackEvt> DatabaseController::allAppPlaybackEvents() {
    return runList<AppPlaybackEvt>(StmtAllPlaybackEvents, {}, appPlaybackEventFromRecord);
}

std::vector<AppSearchEvt> DatabaseController::allAppSearchEvents() {
    return runList<AppSearchEvt>(StmtAllSearchEvents, {}, appSearchEventFromRecord);
}

std::vector<AppSongEvt> DatabaseController::allAppSongEvents() {
    return runList<AppSongEvt>(StmtAllSongEvents, {}, appSongEventFromRecord);
}

bool DatabaseController::removeAllAppUsageEvents() { return runChange(StmtDeleteUsageEvents, {}, false); }
bool DatabaseController::removeAllAppPlaybackEvents() { return runChange(StmtDeletePlaybackEvents, {}, false); }
bool DatabaseController::removeAllAppSearchEvents() { return runChange(StmtDeleteSearchEvents, {}, false); }
bool DatabaseController::removeAllAppSongEvents() { return runChange(StmtDeleteSongEvents, {}, false); }

// Expects a statement with one integer column. Aggregates such as MAX give one row even for an
// empty table, and IFNULL turns its NULL into 0.
int64_t DatabaseController::highestId(const char* sql) {
    auto ids = runListSql<int64_t>(sql, {}, [](const SqliteRecord& r) {
        requireColumns(r, 1);
        return r[0].toInt64();
    });
    // A failed read also gives 0, and a removal up to 0 then leaves all positive ids alone, so
    // nothing is lost by it.
    return ids.empty() ? 0 : ids.front();
}

// Deletes by an inclusive upper bound, which lets events recorded during an upload survive. If the
// highest id was 7 and event 8 arrives meanwhile, removing up to 7 keeps 8 for the next upload.
// The statement is compiled for each call, as it has no slot.
bool DatabaseController::removeUpTo(const char* sql, int64_t id) {
    std::lock_guard guard(m_mutex);
    if (!m_pSqliteFile->isOpen()) return false;
    SqliteStatus status;
    if (m_pSqliteFile->execute(sql, {id}, &status)) return true;
    reportNonQuery(status);
    return false;
}

// Take the id before reading the list. An event that arrives in between is then at worst sent
// twice; taken afterwards, the id could cover an event that the list does not contain, and the
// removal would delete it unsent.
int64_t DatabaseController::highestAppUsageEventId() {
    return highestId("SELECT IFNULL(MAX(id), 0) FROM app_usage_events");
}
int64_t DatabaseController::highestAppPlaybackEventId() {
    return highestId("SELECT IFNULL(MAX(id), 0) FROM app_playback_events");
}
int64_t DatabaseController::highestAppSearchEventId() {
    return highestId("SELECT IFNULL(MAX(id), 0) FROM app_search_events");
}
int64_t DatabaseController::highestAppSongEventId() {
    return highestId("SELECT IFNULL(MAX(id), 0) FROM app_song_events");
}
bool DatabaseController::removeAppUsageEventsUpTo(int64_t id) {
    return removeUpTo("DELETE FROM app_usage_events WHERE id <= ?", id);
}
bool DatabaseController::removeAppPlaybackEventsUpTo(int64_t id) {
    return removeUpTo("DELETE FROM app_playback_events WHERE id <= ?", id);
}
bool DatabaseController::removeAppSearchEventsUpTo(int64_t id) {
    return removeUpTo("DELETE FROM app_search_events WHERE id <= ?", id);
}
bool DatabaseController::removeAppSongEventsUpTo(int64_t id) {
    return removeUpTo("DELETE FROM app_song_events WHERE id <= ?", id);
}

// Operations log ----------------------------------------------------------------

std::vector<Operation> DatabaseController::allOperations() {
    return runList<Operation>(StmtAllOperations, {}, operationFromRecord);
}

bool DatabaseController::addOperation(int64_t objectId, int64_t operationType, int64_t objectType, int64_t timestamp) {
    // A row with the same unique key is replaced, so the table's key decides which operations are
    // merged into the latest one. Failures are not logged, only returned.
    return runChange(StmtAddOperation, {objectId, operationType, objectType, timestamp}, true);
}

// Empties the whole log, including operations added since allOperations was called. A caller that
// must not lose those holds lock() across both calls.
bool DatabaseController::removeAllOperations() { return runChange(StmtDeleteOperations, {}, false); }
