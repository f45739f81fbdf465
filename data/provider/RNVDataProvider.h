#pragma once

#include "data/controllers/DatabaseController.h"
#include "data/provider/RNVDataProviderFeedBack.h"
#include "data/provider/DateRFC1123.h"
#include "data/wrappers/KolmAppPlaybackEvent.h"
#include "data/wrappers/KolmAppSearchEvent.h"
#include "data/wrappers/KolmAppSongEvent.h"
#include "data/wrappers/KolmAppUsageEvent.h"
#include "data/wrappers/KolmBanner.h"
#include "data/wrappers/KolmCountry.h"
#include "data/wrappers/KolmEntity.h"
#include "data/wrappers/KolmLastOpenURL.h"
#include "data/wrappers/KolmOperation.h"
#include "data/wrappers/KolmPodcastEpisode.h"
#include "data/wrappers/KolmRadio.h"
#include "data/wrappers/KolmRecord.h"
#include "data/wrappers/KolmStream.h"
#include "data/wrappers/KolmTop.h"
#include "platform/foundation/Error.h"
#include "platform/net/HttpEngine.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The facade over the catalogue database: installs the working copy of the database, keeps it in
// step with the shipped copy, and owns the one controller the program uses.
//
// Threads: the start-up class methods (file helpers, version check, upgrade) run on the main
// thread before any other thread uses the database. sharedInstance() is safe from any thread;
// the instance's members are written only by its constructor, and the controller serialises its
// own calls. The catalogue refresh (RNVDataProviderRefresh.cpp): the check and the request run on
// the main thread, the parsing and the writes on the refresh queue; its state (code name,
// feedback delegate, engine) sits under its own mutex. The table refreshes and the ad-settings
// request (RNVDataProviderTables.cpp) handle their answers, and write tables, on the main queue.
class JSONExtractor;
struct RNVDataProviderRefreshState;

// The ad settings of one catalogue-service answer, under the answer's key names. Texts are empty
// and counts 0 when the answer lacks them; banners keep the answer's order.
struct RNVAdSettings {
    std::string title;
    std::string message;
    std::string action_btn_text;
    std::string action_btn_url;
    std::string cancel_btn_text;
    int64_t show_every = 0;
    int64_t open_panel_every = 0;
    std::vector<std::shared_ptr<KolmBanner>> banners;
};

class RNVDataProvider : public std::enable_shared_from_this<RNVDataProvider> {
public:
    using HeaderFields = std::map<std::string, std::string>;

    // File system --------------------------------------------------------------
    // dataHome()/"PelmarOSX"; not created here.
    static std::filesystem::path workingDirectory();
    static std::string databaseFilePath();
    // The shipped "PelmarOSX.sqlite"; nothing when the build lacks it.
    static std::optional<std::string> bundleDatabaseFilePath();
    // The program's shipped files (platform::Resources): found from the executable.
    static std::filesystem::path resourceDirectory();
    static bool databaseFileExist();
    // False when there was nothing to delete.
    static bool removeDatabaseFile();
    // Installs the shipped file as the working database; false when one exists already or the
    // shipped one is missing. The copy appears whole or not at all.
    static bool copyDatabaseFromMainBundle();
    static bool makeWorkingDirectoryIfNecessary(platform::Error* error = nullptr);

    // Versions -----------------------------------------------------------------
    // Whether the working and the shipped database carry byte-equal "setting_key.database_version"
    // texts (two absent rows are equal); false when either cannot be opened.
    static bool bundleDBVersionEqualsToLibraryDBVersion();
    // When the versions differ, replaces the working database with the shipped one and carries the
    // user's selections, podcasts, chart songs and recordings over. The new file is prepared under
    // a temporary name and renamed over the working one only when complete; a working file that
    // cannot be opened is kept aside. A working file that opens but whose user data cannot be read
    // whole is kept aside too, and reported as a start-up error: nothing is installed then, so the
    // user's data is never dropped silently. Run before sharedInstance() is first used. False after
    // a start-up error was reported (the working file is then untouched, or kept aside).
    static bool copyDBFromBundleIfLibraryDBVersionDiffers();

    // The one instance; made on first use. A working database that cannot be written is opened
    // read-only; one that is missing while its folder cannot be written is replaced by the shipped
    // database, read-only. A database that cannot be opened at all is a start-up error.
    static std::shared_ptr<RNVDataProvider> sharedInstance();
    // Reports a failure that stops the program: one line on standard error, the notice below, exit
    // status 1.
    static void reportStartupError(const std::string& message);
    // Called with the message of a start-up error before the program ends (the app shows it, as a
    // desktop user never sees standard error). Main thread, before the first provider call.
    static void setStartupErrorNotice(std::function<void(const std::string&)> notice);

    // The controller on the working database; null only when start-up failed.
    DatabaseController* dbController() const { return m_pDBController.get(); }
    // The database takes no writes (a read-only folder or file): every writer answers false and
    // the catalogue is not refreshed.
    bool isReadOnly() const { return m_readOnly; }
    // What the catalogue engine is made with: scheme, host and the fixed header fields.
    const std::string& engineScheme() const { return m_scheme; }
    const std::string& engineHost() const { return m_host; }
    const HeaderFields& engineHeaderFields() const { return m_headerFields; }

    // Catalogue refresh ----------------------------------------------------------
    // The parsed answer lives only during the call.
    using OnSuccess = std::function<void(JSONExtractor& extractor, bool fromCache)>;
    using OnSuccessString = std::function<void(const std::string& text, bool fromCache)>;
    using OnError = std::function<void(const platform::HttpResponse& operation, const platform::Error& error)>;

    // The program ends: a catalogue answer being read stops at once and nothing of it is written,
    // so that the end neither waits for the reading nor runs beside it; the next start asks again.
    // Any thread, and a signal handler (it only sets a flag). For the rest of the process.
    static void stopRefresh() noexcept;
    // Stores the code name sent with catalogue requests; nothing else.
    void scheduleNWRequestsWithServerAppCodename(const std::string& codename);
    void doNWRequestIfNeededWithServerAppCodename(const std::string& codename);
    // Main thread. Asks for the stations changed since the stored server timestamp when the last
    // request is 120 s or more away and the last answer at least the refresh interval; the request
    // leaves one second later from the main queue.
    void doNWRequestIfNeeded();
    // GET base path + path with the query items escaped; callbacks on the main queue. An empty
    // body is "Empty response!", a body that is not JSON "Unexpected data!".
    platform::HttpRequest performRequestWithPath(const std::string& path, const platform::HttpFields& query,
                                                 OnSuccess onSuccess, OnError onError);
    platform::HttpRequest performRequestWithPathOnSuccess_String(const std::string& path,
                                                                 const platform::HttpFields& query,
                                                                 OnSuccessString onSuccess, OnError onError);
    // Domain "RNVDataProvider", code 0.
    static platform::Error errorWithDescription(const std::optional<std::string>& description);
    // Writes a catalogue answer (radios and, when sync is on, the new server timestamp in one
    // transaction; then the global operations) and posts "rnv.data_provider_notif.new_data_from_server".
    // False when a write failed: nothing of the radios and no timestamp was stored.
    bool updateDBWithRadiosFrom(JSONExtractor& feed);

    std::optional<std::string> serverAppCodename() const;
    std::shared_ptr<RNVDataProviderFeedBack> feedBackDelegate() const;
    void setFeedBackDelegate(std::weak_ptr<RNVDataProviderFeedBack> delegate);

    // Queries, user selections, events, settings and operations ----------------------------------
    // Static members are what callers use; each runs on the shared instance. Lists answer nothing
    // (std::nullopt) when the database gave no row, single objects a null pointer.
    template <class T>
    using KolmList = std::optional<std::vector<std::shared_ptr<T>>>;
    // Rows of an event table with the highest id read together with them (0 for an empty table).
    template <class T>
    using KolmEventSnapshot = std::pair<KolmList<T>, int64_t>;

    // Catalogue.
    static KolmList<KolmRadio> allRadios();
    // The code is lower-cased first.
    static KolmList<KolmRadio> allRadiosForCountryCode(const std::string& code);
    KolmList<KolmRadio> allRadiosFromCountryCode(const std::string& code);
    KolmList<KolmRadio> allRadiosFromCountry(int64_t country);
    // Country 0: every country.
    static KolmList<KolmRadio> allRadiosForGenre(int64_t genre, int64_t inCountryID);
    static KolmList<KolmRadio> allRadiosForGenre(int64_t genre);
    static KolmList<KolmRadio> allRadiosFromCity(int64_t city);
    static KolmList<KolmRadio> allRadiosFromState(int64_t state);
    static KolmList<KolmRadio> allRadiosWithName(const std::string& name);
    // First row of each radio, nearest first; empty, never nothing.
    static std::vector<std::shared_ptr<KolmRadio>> allNearRadios(float latitude, float longitude);
    // Hidden radios too.
    static std::shared_ptr<KolmRadio> radioWithID(uint64_t id);
    static KolmList<KolmCountry> allCountries();
    static std::shared_ptr<KolmCountry> countryOfRadio(uint64_t radio);
    // The name of every country by id, for rows that show their station's country.
    static std::map<int64_t, std::optional<std::string>> countryNamesByID();
    static std::shared_ptr<KolmCountry> countryWithCountryCode(const std::string& code);
    static KolmList<KolmState> allStatesByCountry(int64_t country);
    static std::shared_ptr<KolmCity> cityById(int64_t id);
    std::shared_ptr<KolmCity> cityByID(int64_t id);
    static KolmList<KolmCity> allCitiesByState(int64_t state);
    KolmList<KolmCity> allcitiesByState(int64_t state);
    KolmList<KolmCity> allCitiesFromCountry(int64_t country);
    static KolmList<KolmGenre> allGenresForCountryCode(const std::string& code);
    KolmList<KolmGenre> allGenres();
    // De-obfuscated URLs, highest rank first, equal ranks by id.
    static KolmList<KolmStream> allStreamsOfRadio(int64_t radio);
    // Calls the block at once, on the caller's thread.
    static void allFrequencesOfRadio(int64_t radio, const std::function<void(KolmList<KolmFrequency>)>& onComplete);
    KolmList<KolmFrequency> allFrequenciesOfRadio(int64_t radio);

    // Table refreshes: the block gets the stored rows at once, on the caller's thread and exactly
    // once; then the whole table is fetched and an answer that did not come from the cache is
    // written, to show on the next call. Request errors are ignored.
    static void allCountriesOnComplete(const std::function<void(KolmList<KolmCountry>)>& onComplete);
    // Genres that have radios.
    static void allGenresOnComplete(const std::function<void(KolmList<KolmGenre>)>& onComplete);
    // The cities of the country with that id; every city is fetched.
    static void allCitiesForCountryCode(int64_t countryId, const std::function<void(KolmList<KolmCity>)>& onComplete);
    // Extract one table from a parsed answer and write it in one transaction; false when the
    // write failed (nothing of it stored).
    bool updateDBWithCountriesFrom(JSONExtractor& answer);
    bool updateDBWithGenresFrom(JSONExtractor& answer);
    bool updateDBWithCitiesFrom(JSONExtractor& answer);

    // Asks for the ad settings of the code name in the current locale. The block runs on the main
    // queue for every answer that parses (a cached one, then the fresh one); never on an error.
    static void adSettingsForServerAppCodename(const std::string& codename,
                                               std::function<void(const RNVAdSettings&)> onComplete);
    RNVAdSettings adSettingsFrom(JSONExtractor& answer) const;
    // The locale sent with requests: LC_ALL, LC_MESSAGES or LANG (the first one set), without
    // encoding and modifier ("de_DE"); "en_US" when none is set or it is "C" or "POSIX".
    static std::string localeIdentifier();

    // User selections (type, subtype: see RNV::Data::EntityType / EntitySubtype).
    bool addUserSelectedEntity(int64_t id, int32_t entityType, int32_t entitySubType);
    bool removeUserSelectedEntity(int64_t id, int32_t entityType, int32_t entitySubType);
    // The radio and chart-song selections answer whether the change was stored (false on a
    // read-only database), so the lists show only what the next start shows too.
    static bool addFavoriteRadio(int64_t id);
    static bool addRecentRadio(int64_t id);
    static bool removeFavoriteRadio(int64_t id);
    static bool removeRecentRadio(int64_t id);
    // A chart song, podcast or music without an id is not stored (nothing is written).
    static bool addFavoriteTop(const KolmTop& top);
    static bool addRecentTop(const KolmTop& top);
    static bool addSelectedTop(const KolmTop& top, int32_t withSubType);
    static bool removeFavoriteTop(int64_t id);
    static bool removeRecentTop(int64_t id);
    // The tops row goes only when no selection of the song remains.
    static bool removeSelectedTop(int64_t id, int32_t withSubType);
    static void addFavoritePodcast(const KolmPodcastEpisode& podcast);
    static void addRecentPodcast(const KolmPodcastEpisode& podcast);
    static void addSelectedPodcastEpisode(const KolmPodcastEpisode& podcast, int32_t withSubType);
    static void removeFavoritePodcast(int64_t id);
    static void removeRecentPodcast(int64_t id);
    // The podcasts row goes only when no selection of the podcast remains.
    static void removeUserSelectedPodcast(int64_t id, int32_t withSubType);
    static void addFavoriteMusic(const KolmMusic& music, bool isRecentMusic);
    static void addRecentMusic(const KolmMusic& music);
    static void removeFavoriteMusic(int64_t id, bool isRecent);
    static void removeRecentMusic(int64_t id, bool isFavorite);
    // The application music's favourite (id, 3, 0).
    static void removeFavoriteMusic(int64_t id);
    static void addFavoriteApplicationMusic(int64_t id);
    static void addRecentApplicationMusic(int64_t id);
    static void removeFavoriteApplicationMusic(int64_t id);
    static void removeRecentApplicationMusic(int64_t id);
    static void disableAppMusic(int64_t id);
    static void enableAppMusic(int64_t id);
    static void addFavoriteUserAddedRadio(int64_t id);
    static void addRecentUserAddedRadio(int64_t id);
    static void removeFavoriteUserAddedRadio(int64_t id);
    static void removeRecentUserAddedRadio(int64_t id);
    static void addNews(int64_t id);
    static void removeNews(int64_t id);
    static void addEntity(int64_t id, int64_t entityType, int64_t entitySubType);

    // Selection lists.
    static KolmList<KolmRadio> allFavoriteRadios();
    static KolmList<KolmRadio> allRecentRadios();
    static KolmList<KolmTop> allFavoriteTops();
    static KolmList<KolmTop> allRecentTops();
    KolmList<KolmPodcastEpisode> allFavoritePodcasts();
    KolmList<KolmPodcastEpisode> allRecentPodcasts();
    static KolmList<KolmMusic> allFavoriteMusics();
    static KolmList<KolmMusic> allRecentMusics();
    // Favourite (recent) podcasts and radios, sorted by title.
    static std::vector<std::shared_ptr<KolmStreamableObject>> allFavorites();
    static std::vector<std::shared_ptr<KolmStreamableObject>> allRecents();
    static std::vector<std::shared_ptr<KolmStreamableObject>> mergeAndSortArray(
        const std::optional<std::vector<std::shared_ptr<KolmStreamableObject>>>& array,
        const std::optional<std::vector<std::shared_ptr<KolmStreamableObject>>>& withArray);
    static KolmList<KolmEntity> allFavoriteUserSelectedEntities();
    static KolmList<KolmEntity> allRecentUserSelectedEntities();
    // Empty, never nothing.
    static std::vector<std::shared_ptr<KolmEntity>> allNoListenUserSelectedEntities();
    // Favourite entities whose id is a radio, in order; other ids are skipped.
    static std::vector<std::shared_ptr<KolmRadio>> allFavoriteNews();

    // Chart songs, musics, podcasts and records kept by the user.
    bool addTopWithIdentifier(uint64_t id, const std::string& name, const std::string& artist,
                              const std::string& stream_url, const std::string& itunes_url, const std::string& images_url);
    bool addMusicWithIdentifier(uint64_t id, const std::string& name, const std::string& artist,
                                const std::string& streamUrl, const std::string& itunesUrl, const std::string& imageUrl,
                                const std::string& countryCode);
    bool addPodcastWithIdentifier(uint64_t id, const std::string& name, const std::string& artist,
                                  const std::string& images_url, const std::string& country_code);
    static bool removeTop(int64_t id);
    bool removeMusic(int64_t id);
    bool removePodcast(int64_t id);
    static bool removeAllTops();
    static KolmList<KolmTop> allTops();
    static KolmList<KolmMusic> allMusics();
    static void addRecordWithName(const std::string& name, const std::string& withFileName, const std::string& withImage,
                                  RNV::Data::DateTime withDate, int64_t musicID);
    static void removeRecordWithFileName(const std::string& fileName);
    static KolmList<KolmRecord> allRecordsRadios();
    static KolmList<KolmRecord> allRecordsMusics();

    // Last-open URLs.
    static std::shared_ptr<KolmLastOpenURL> lastOpenURL(uint64_t radio);
    static bool addLastOpenURLWithRadio(int64_t radio, int64_t stream, const std::string& streamUrl);
    static bool removeLastOpenURLForRadio(int64_t radio);

    // Events waiting for upload.
    // A row for each text given (start: startup 0, end: startup 1); "" is a text.
    static void addAppEventsWithSessionId(const std::string& sessionId, const std::optional<std::string>& startDateString,
                                          const std::optional<std::string>& endDateString);
    void addAppUsageEventsWithSessionId(const std::string& sessionId, const std::optional<std::string>& startDateString,
                                        const std::optional<std::string>& endDateString);
    // With an error: its domain, code and full description (Error::fullDescription()); without:
    // "", -1 and "".
    static void addAppPlaybackEventForRadioID(uint64_t radio, RNV::Data::DateTime startDate,
                                              RNV::Data::DateTime playDate, RNV::Data::DateTime endDate, bool success,
                                              uint64_t streamID, const std::string& streamURL, bool metadata,
                                              const std::optional<platform::Error>& error);
    static void addAppSearchEventWithSearchTerm(const std::string& searchTerm, const std::string& originOfSearch,
                                                const std::string& countryCode);
    void addAppSearchEventWithSearchTerm(const std::string& searchTerm, const std::string& originOfSearch,
                                         const std::string& countryCode, RNV::Data::DateTime date);
    static void addAppSongEventWithAppSongEvent(const KolmAppSongEvent& event);
    // A missing date is stored as "".
    void addAppSongEventsWithRadioID(uint64_t radio, uint64_t songID, const std::optional<RNV::Data::DateTime>& startDate,
                                     const std::optional<RNV::Data::DateTime>& endDate, bool wasZapping,
                                     const std::optional<std::string>& metadata);
    static KolmList<KolmAppUsageEvent> allAppUsageEvents();
    static KolmList<KolmAppSearchEvent> allAppSearchEvents();
    static KolmList<KolmAppPlaybackEvent> allAppPlaybackEvents();
    static KolmList<KolmAppSongEvent> allAppSongEvents();
    static bool removeAllAppUsageEvents();
    static bool removeAllAppSearchEvents();
    static bool removeAllAppPlaybackEvents();
    static bool removeAllAppSongEvents();
    // For an upload that removes exactly what it sent: the rows and their highest id read at once,
    // then the removal of the rows up to that id.
    static KolmEventSnapshot<KolmAppUsageEvent> appUsageEventsWithHighestId();
    static KolmEventSnapshot<KolmAppSearchEvent> appSearchEventsWithHighestId();
    static KolmEventSnapshot<KolmAppPlaybackEvent> appPlaybackEventsWithHighestId();
    static KolmEventSnapshot<KolmAppSongEvent> appSongEventsWithHighestId();
    static bool removeAppUsageEventsUpTo(int64_t id);
    static bool removeAppSearchEventsUpTo(int64_t id);
    static bool removeAppPlaybackEventsUpTo(int64_t id);
    static bool removeAppSongEventsUpTo(int64_t id);
    static void performingWritingTests();

    // Settings and operations.
    static std::string settingWithKey(const std::string& key);
    static bool setSettingWithKey(const std::string& key, const std::string& value);
    static std::string databaseVersion();
    static std::string currentTimestamp();
    static void setCurrentTimestamp(const std::string& timestamp);
    static void addOperation(int64_t objectId, int64_t operation_type, int64_t object_type, int64_t timestamp);
    bool addOperationRow(int64_t objectId, int64_t operation_type, int64_t object_type, int64_t timestamp);
    static KolmList<KolmOperation> allOperation();
    KolmList<KolmOperation> allOperations();
    static void removeAllOperation();
    bool removeAllOperations();
    // ---------------------------------------------------------------------------------------------

    RNVDataProvider(const RNVDataProvider&) = delete;
    RNVDataProvider& operator=(const RNVDataProvider&) = delete;
    ~RNVDataProvider();

private:
    friend class RNVDataProviderTestPeer;
    friend class RNVDataProviderRefreshTestPeer;

    // Test hooks: set only while no provider call runs.
    struct Hooks {
        std::optional<std::filesystem::path> workingDirectory;
        std::optional<std::filesystem::path> resourceDirectory;
        std::function<void(const std::string&)> startupError;
        // Runs just before the upgraded file is renamed into place; false makes the upgrade fail.
        std::function<bool()> beforeRename;
    };
    static Hooks& hooks();
    struct Instance {
        std::mutex mutex;
        std::shared_ptr<RNVDataProvider> provider;
    };
    static Instance& instance();

    RNVDataProvider();
    void init();

    // Refresh state, made on first use (RNVDataProviderRefresh.cpp).
    RNVDataProviderRefreshState& refreshState();
    std::shared_ptr<platform::HttpEngine> catalogueEngine();
    platform::HttpRequest requestBody(const std::string& path, const platform::HttpFields& query,
                                      std::function<void(const platform::HttpResponse&)> onBody, OnError onError);
    void requestRadios(platform::HttpFields query);
    void receiveRadios(const std::string& body);
    // GETs path with "format=json" and writes a fresh answer with write; errors are ignored.
    void refreshTable(const char* path, bool (RNVDataProvider::*write)(JSONExtractor&));
    // GETs a table or the ad settings and hands every parsed answer to onAnswer; errors are
    // ignored. The test hook hears of every answer and error once it is handled.
    void requestTable(const char* path, const platform::HttpFields& query,
                      std::function<void(RNVDataProvider&, JSONExtractor&, bool fromCache)> onAnswer);

    std::once_flag m_refreshOnce;
    std::shared_ptr<RNVDataProviderRefreshState> m_refresh;

    std::unique_ptr<DatabaseController> m_pDBController;
    bool m_readOnly = false;
    // Set by init(); reported once the instance's lock is released.
    std::string m_startupError;
    std::string m_scheme;
    std::string m_host;
    HeaderFields m_headerFields;
};
