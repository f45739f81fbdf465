#pragma once

#include "data/database/SqliteFile.h"
#include "data/model/DataModel.h"

#include <array>
#include <bitset>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;

// The only component that speaks SQL to the catalogue database: owns one SqliteFile, checks a
// fixed set of statements at open and prepares each once, on its first use, and offers the
// catalogue writers and queries. A read-write file is put in WAL mode and gets a second,
// read-only connection, on which a query runs whenever another thread holds the first one (a
// refresh between its BEGIN and COMMIT): it reads the last committed state at once instead of
// waiting.
//
// Threads: the main thread (queries, user selections, events) and the background refresh queue
// (writers, settings) call it. Every write takes m_mutex for its whole run, and a writer holds it
// from BEGIN to COMMIT, so a main-thread write waits for a running refresh instead of joining
// (and being rolled back with) its transaction. A query takes m_mutex when it is free or already
// the caller's (so a caller holding lock() reads its own writes), else the read-only connection
// under m_readMutex, never both. The cached statements, the SqliteFile and every member are
// touched only under m_mutex, the read-only connection and its statements (prepared there on first
// use too) under m_readMutex (taken after m_mutex where both are held); the constructors and the
// destructor excepted, which must not race with any call.
class DatabaseController {
public:
    // Statement slots, in declared order.
    enum Statement : int {
        StmtRadioStreams,        // m_pStmtRadioStreams
        StmtRadioFrequencies,    // m_pStmtRadioFrequencies
        StmtAllRadios,
        StmtRadioWithID,
        StmtAllGenres,
        StmtGenresForCountryCode,
        StmtRadiosWithName,
        StmtRadiosFromCountry,
        StmtRadiosFromCountryCode,
        StmtRadiosForGenre,
        StmtRadiosForGenreInCountry,
        StmtRadiosFromCity,
        StmtRadiosFromState,
        StmtNearRadios,
        StmtCityById,
        StmtCitiesForState,
        StmtStatesByCountry,
        StmtAddEntity,
        StmtRemoveEntity,
        StmtAddRecord,
        StmtRemoveRecord,
        StmtEntitiesOfSubtype,
        StmtAllEntities,
        StmtUserSelectedPodcasts,
        StmtPodcastIsSelected,
        StmtUserSelectedRadios,
        StmtUserSelectedTops,
        StmtUserSelectedMusics,
        StmtSetSetting,
        StmtSettingWithKey,
        StmtAllRecords,
        StmtRadioRecords,
        StmtSongRecords,
        StmtAllTops,
        StmtAddTop,
        StmtAllPodcasts,
        StmtAddPodcast,
        StmtRemovePodcast,
        StmtRemoveTop,
        StmtRemoveAllTops,
        StmtAllMusics,
        StmtAddMusic,
        StmtRemoveMusic,
        StmtAddUsageEvent,
        StmtAddPlaybackEvent,
        StmtAddSearchEvent,
        StmtAddSongEvent,
        StmtAllUsageEvents,
        StmtAllPlaybackEvents,
        StmtAllSearchEvents,
        StmtAllSongEvents,
        StmtDeleteUsageEvents,
        StmtDeletePlaybackEvents,
        StmtDeleteSearchEvents,
        StmtDeleteSongEvents,
        StmtLastOpenURLs,
        StmtAddLastOpenURL,
        StmtRemoveLastOpenURL,
        StmtAllOperations,
        StmtDeleteOperations,
        StmtAddOperation,
        StatementCount
    };

    // flags -1: the default flags of SqliteFile::open.
    DatabaseController(std::string path, bool full);
    DatabaseController(std::string path, int flags, bool full);
    // As above, with the statement trace chosen apart from the statement set (the form above
    // traces a full controller).
    DatabaseController(std::string path, int flags, bool full, bool trace);
    // Builds a fresh database: deletes the file, runs the schema script, writes the catalogue of
    // the feed file and its timestamp. built() tells whether every step succeeded; the controller
    // is then open with the full statement set.
    DatabaseController(std::string path, const std::string& scriptPath, const std::string& feedPath);
    ~DatabaseController();
    DatabaseController(const DatabaseController&) = delete;
    DatabaseController& operator=(const DatabaseController&) = delete;

    // Opens the file and checks that every required statement compiles against its schema (true
    // then); each is prepared when a call first needs it.
    // A read-write file also gets WAL mode and the read-only connection (when both can be had).
    bool open();
    // Whether queries can go to the read-only connection.
    bool hasReadConnection();
    // Whether the open file takes no writes (opened read-only, or SQLite fell back to reading a
    // file it may not write).
    bool isReadOnly();
    // Hands back the page caches of both connections (the pages are read again when needed): the
    // start's reads are done and an idle program should not keep them. Any thread; it does not
    // wait for a running write, whose connection it then skips.
    void releaseMemory();
    // Gives the write-ahead log's disk back: SQLite reuses the log file without shrinking it, so
    // after a large write (a refresh) or one that ran out of disk and was rolled back it would keep
    // that size, a full disk's last bytes, until the program ends. Copies what is committed into
    // the database and cuts the log to nothing (skipped while a reader still needs it).
    // Any thread; waits for a running write.
    void truncateWriteAheadLog();
    bool built() const { return m_built; }

    // The owned file, for direct access. Hold lock() for as long as it is used.
    SqliteFile* getSqliteFile();
    std::unique_lock<std::recursive_mutex> lock();

    // Settings ----------------------------------------------------------------
    // The value of the key's row; "" when there is none.
    std::string settingWithKey(const std::string& key);
    bool setSetting(const std::string& key, const std::string& value);
    std::string currentTimestamp();
    bool setCurrentTimestamp(const std::string& timestamp);
    bool isTimestampSyncEnabled();
    bool setTimestampSyncEnabled(bool enabled);

    // Catalogue writers (one exclusive transaction each; true only when the whole list was
    // committed) -----------------------------------------------------------------
    bool updateGenres(const std::vector<RNV::Data::Genre>& genres);
    // Codes are stored in lower case.
    bool updateCountries(const std::vector<RNV::Data::Country>& countries);
    bool updateStates(const std::vector<RNV::Data::State>& states);
    bool updateCities(const std::vector<RNV::Data::City>& cities);
    // Enabled radios replace their row, streams, city and genre links; disabled ones are removed
    // with their streams and links. Every radio's last-open URL is forgotten.
    bool updateRadios(const std::vector<RNV::Data::Radio>& radios);
    // The same, and stores the server timestamp in the same transaction when one is given, so the
    // timestamp never moves past radios that were rolled back.
    bool updateRadios(const std::vector<RNV::Data::Radio>& radios, const std::optional<std::string>& timestamp);
    // Only id, ord and hidden of each item are used.
    bool applyGlobalOperations(const std::vector<RNV::Data::Radio>& radios);

    // Queries -----------------------------------------------------------------
    // No query takes SQL text from its caller: every statement is fixed here and binds its values.
    std::vector<RNV::Data::Radio> allRadios();
    // A new Radio (streams, frequencies and genres not filled), or null.
    std::unique_ptr<RNV::Data::Radio> radioWithID(int64_t id);
    // Radios whose name or search terms contain the term (trimmed; "%", "_" and the backslash match
    // literally).
    std::vector<RNV::Data::Radio> allRadiosWithName(const std::string& term);
    std::vector<RNV::Data::Radio> allRadiosFromCountry(int64_t country);
    std::vector<RNV::Data::Radio> allRadiosFromCountryCode(const std::string& code);
    std::vector<RNV::Data::Radio> allRadiosForGenre(int64_t genre);
    std::vector<RNV::Data::Radio> allRadiosForGenreInCountry(int64_t genre, int64_t country);
    std::vector<RNV::Data::Radio> allRadiosFromCity(int64_t city);
    std::vector<RNV::Data::Radio> allRadiosFromState(int64_t state);
    std::vector<RNV::Data::Radio> allNearRadios(float latitude, float longitude);
    std::vector<RNV::Data::Genre> allGenres();
    std::vector<RNV::Data::Genre> allGenresForCountryCode(const std::string& code);
    std::vector<RNV::Data::Country> allCountries();
    std::unique_ptr<RNV::Data::Country> countryOfRadio(int64_t radio);
    // Every country row, in id order (the names rows show, read once for a whole list).
    std::vector<RNV::Data::Country> everyCountry();
    std::unique_ptr<RNV::Data::Country> countryForCountryCode(const std::string& code);
    std::vector<RNV::Data::State> allStateByCountry(int64_t country);
    std::vector<RNV::Data::City> allCitiesForCountry(int64_t country);
    std::vector<RNV::Data::City> allCitiesForState(int64_t state);
    // The empty City (id 0) when there is none.
    RNV::Data::City cityById(int64_t id);
    std::vector<RNV::Data::Stream> allStreamsOfRadio(int64_t radio);
    std::vector<RNV::Data::Frequency> allFrequenciesOfRadio(int64_t radio);

    // User data ---------------------------------------------------------------
    bool addUserSelectedEntity(int64_t id, int64_t type, int64_t subtype);
    bool removeUserSelectedEntity(int64_t id, int64_t type, int64_t subtype);
    std::vector<RNV::Data::Entity> userSelectedEntities(int64_t subtype);
    std::vector<RNV::Data::Entity> allEntities();
    std::vector<RNV::Data::Radio> userSelectedRadios(int64_t subtype);
    std::vector<RNV::Data::Top> userSelectedTops(int64_t subtype);
    std::vector<RNV::Data::Music> userSelectedMusics(int64_t subtype);
    std::vector<RNV::Data::Podcast> userSelectedPodcasts(int64_t subtype);
    std::vector<RNV::Data::Top> allTops();
    bool addTop(int64_t id, const std::string& name, const std::string& artist, const std::string& streamUrl,
                const std::string& itunesUrl, const std::string& imageUrl);
    bool removeTop(int64_t id);
    bool removeAllTops();
    std::vector<RNV::Data::Music> allMusics();
    bool addMusic(int64_t id, const std::string& name, const std::string& artist, const std::string& streamUrl,
                  const std::string& itunesUrl, const std::string& imageUrl, const std::string& countryCode);
    bool removeMusic(int64_t id);
    std::vector<RNV::Data::Podcast> allPodcasts();
    bool addPodcast(int64_t id, const std::string& name, const std::string& artist, const std::string& imageUrl,
                    const std::string& countryCode);
    bool removePodcast(int64_t id);
    std::vector<RNV::Data::Record> allRecords();
    std::vector<RNV::Data::Record> allRecordsRadios();
    std::vector<RNV::Data::Record> allRecordsMusics();
    bool addRecord(const std::string& name, const std::string& fileName, const std::string& imageUrl,
                   const std::string& recordDate, int64_t topId);
    bool removeRecord(const std::string& fileName);
    // The user's own data an upgrade carries over: every selection, podcast, chart song (six
    // columns) and record, each list read whole.
    struct UserData {
        std::vector<RNV::Data::Entity> entities;
        std::vector<RNV::Data::Podcast> podcasts;
        std::vector<RNV::Data::Top> tops;
        std::vector<RNV::Data::Record> records;
    };
    // Nothing when one of the four statements was not prepared or a read failed, so that a partial
    // read is never taken for the user's whole data.
    std::optional<UserData> readUserData();
    std::vector<RNV::Data::LastOpenURL> lastOpenURLs(int64_t radio);
    bool addLastOpenURL(int64_t radio, int64_t stream, const std::string& streamUrl);
    bool removeLastOpenURL(int64_t radio);

    // Events waiting for upload -------------------------------------------------
    bool addAppUsageEvent(const std::string& sessionId, const std::string& date, int64_t startup);
    bool addAppPlaybackEvent(uint64_t radio, const std::string& startDate, const std::string& playDate,
                             const std::string& endDate, bool success, uint64_t stream, const std::string& streamUrl,
                             bool metadata, const std::string& errorDomain, int64_t errorCode,
                             const std::string& errorDescription);
    bool addAppSearchEvent(const std::string& searchTerm, const std::string& originOfSearch,
                           const std::string& countryCode, const std::string& date);
    bool addAppSongEvent(uint64_t radio, uint64_t song, const std::string& startDate, const std::string& endDate,
                         uint64_t wasZapping, const std::string& metadata);
    std::vector<RNV::Data::AppUsageEvt> allAppUsageEvents();
    std::vector<RNV::Data::AppPlaybackEvt> allAppPlaybackEvents();
    std::vector<RNV::Data::AppSearchEvt> allAppSearchEvents();
    std::vector<RNV::Data::AppSongEvt> allAppSongEvents();
    bool removeAllAppUsageEvents();
    bool removeAllAppPlaybackEvents();
    bool removeAllAppSearchEvents();
    bool removeAllAppSongEvents();
    // An upload removes exactly what it sent: the highest id of a table (0 when empty), and the
    // removal of the events up to an id.
    int64_t highestAppUsageEventId();
    int64_t highestAppPlaybackEventId();
    int64_t highestAppSearchEventId();
    int64_t highestAppSongEventId();
    bool removeAppUsageEventsUpTo(int64_t id);
    bool removeAppPlaybackEventsUpTo(int64_t id);
    bool removeAppSearchEventsUpTo(int64_t id);
    bool removeAppSongEventsUpTo(int64_t id);

    // Operations log ------------------------------------------------------------
    std::vector<RNV::Data::Operation> allOperations();
    bool addOperation(int64_t objectId, int64_t operationType, int64_t objectType, int64_t timestamp);
    bool removeAllOperations();

private:
    friend class DatabaseControllerTestPeer;

    bool build(const std::string& scriptPath, const std::string& feedPath);
    // Compiles every required statement of the set once, in the declared check order, keeping
    // none; marks each usable as it passes; false (reported) at the first that does not compile.
    bool checkStatements();
    // The text of a slot of this controller's set; null outside the set.
    const char* sqlOf(Statement slot) const;
    // The slot's statement, prepared on first use and kept; null when the slot is not usable or
    // does not prepare (m_mutex held).
    sqlite3_stmt* preparedStatement(Statement slot);
    // The same on the read-only connection, for statements that only read (m_readMutex held).
    sqlite3_stmt* preparedReadStatement(Statement slot);
    void finalizeStatements();
    // WAL mode and the read-only connection (m_mutex held).
    void openReadConnection();
    void closeReadConnection();

    template <class T, class Map>
    std::vector<T> runList(Statement slot, const SqliteArguments& arguments, Map map);
    // The same with a statement prepared for the call.
    template <class T, class Map>
    std::vector<T> runListSql(const char* sql, const SqliteArguments& arguments, Map map);
    // The rows of a query mapped one by one; a failed query is reported and gives no rows.
    template <class T, class Map>
    std::vector<T> mapRecords(std::unique_ptr<SqliteRecordSet> records, const SqliteStatus& status, Map map);
    // Every row of a statement without arguments; false when it is missing or the read failed.
    template <class T, class Map>
    bool readWhole(Statement slot, Map map, std::vector<T>& into);
    // The common pattern of the list writers: one statement, one exclusive transaction.
    template <class T, class Bind>
    bool writeList(const char* sql, const std::vector<T>& items, Bind bind);
    // A single-row change of user data; quiet: no message on failure.
    bool runChange(Statement slot, const SqliteArguments& arguments, bool quiet);
    int64_t highestId(const char* sql);
    bool removeUpTo(const char* sql, int64_t id);
    void report(const SqliteStatus& status);
    void reportNonQuery(const SqliteStatus& status);

    std::string m_path;
    int m_flags;
    bool m_full;
    bool m_trace;
    std::unique_ptr<SqliteFile> m_pSqliteFile;
    std::array<sqlite3_stmt*, StatementCount> m_statements{};
    std::bitset<StatementCount> m_usable;  // checked by open(), and not failed since
    bool m_built = false;
    std::recursive_mutex m_mutex;
    std::mutex m_readMutex;
    std::unique_ptr<SqliteFile> m_pReadFile;  // null without a read-only connection
    std::array<sqlite3_stmt*, StatementCount> m_readStatements{};
    std::bitset<StatementCount> m_readUnpreparable;
};
