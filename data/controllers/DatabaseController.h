#pragma once

#include "data/database/SqliteFile.h"
#include "data/model/DataModel.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3_stmt;

// The only component that speaks SQL to the catalogue database: owns one SqliteFile, prepares a
// fixed set of statements once, and offers the catalogue writers and queries.
//
// Threads: the main thread (queries, user selections, events) and the background refresh queue
// (writers, settings) call it. Every public operation takes m_mutex for its whole run, and a
// writer holds it from BEGIN to COMMIT, so a main-thread write waits for a running refresh
// instead of joining (and being rolled back with) its transaction. The cached statements, the
// SqliteFile and every member are touched only under m_mutex (the constructors and the
// destructor excepted, which must not race with any call).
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
    ~DatabaseController();
    DatabaseController(const DatabaseController&) = delete;
    DatabaseController& operator=(const DatabaseController&) = delete;

    // Opens the file and prepares the statements; true when every required one was prepared.
    bool open();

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

    // Catalogue writers (one exclusive transaction each) ---------------------------
    bool updateRadios(const std::vector<RNV::Data::Radio>& radios);

    // Queries -----------------------------------------------------------------
    std::vector<RNV::Data::Radio> allRadios();
    // A new Radio (streams, frequencies and genres not filled), or null.
    std::unique_ptr<RNV::Data::Radio> radioWithID(int64_t id);
    std::vector<RNV::Data::Stream> allStreamsOfRadio(int64_t radio);
    std::vector<RNV::Data::Frequency> allFrequenciesOfRadio(int64_t radio);

    // User data ---------------------------------------------------------------
    bool addUserSelectedEntity(int64_t id, int64_t type, int64_t subtype);
    bool removeUserSelectedEntity(int64_t id, int64_t type, int64_t subtype);
    std::vector<RNV::Data::Entity> allEntities();
    std::vector<RNV::Data::Radio> userSelectedRadios(int64_t subtype);
    std::vector<RNV::Data::Podcast> userSelectedPodcasts(int64_t subtype);
    std::vector<RNV::Data::Top> allTops();
    std::vector<RNV::Data::Podcast> allPodcasts();
    std::vector<RNV::Data::Record> allRecords();
    std::vector<RNV::Data::LastOpenURL> lastOpenURLs(int64_t radio);
    bool addLastOpenURL(int64_t radio, int64_t stream, const std::string& streamUrl);
    bool removeLastOpenURL(int64_t radio);

private:
    friend class DatabaseControllerTestPeer;

    bool prepareStatements(bool full);
    void finalizeStatements();
    bool prepareOne(Statement slot, const char* sql, bool required);

    template <class T, class Map>
    std::vector<T> runList(Statement slot, const SqliteArguments& arguments, Map map);
    // A single-row change of user data; quiet: no message on failure.
    bool runChange(Statement slot, const SqliteArguments& arguments, bool quiet);
    void report(const SqliteStatus& status);
    void reportNonQuery(const SqliteStatus& status);

    std::string m_path;
    int m_flags;
    bool m_full;
    std::unique_ptr<SqliteFile> m_pSqliteFile;
    std::array<sqlite3_stmt*, StatementCount> m_statements{};
    std::recursive_mutex m_mutex;
};
