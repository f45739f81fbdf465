#pragma once

#include "data/controllers/DatabaseController.h"
#include "data/provider/RNVDataProviderFeedBack.h"
#include "platform/foundation/Error.h"
#include "platform/net/HttpEngine.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The facade over the catalogue database: installs the working copy of the database, keeps it in
// step with the shipped copy, and owns the one controller the program uses.
//
// Threads: the start-up class methods (file helpers, version check, upgrade) run on the main
// thread before any other thread uses the database. sharedInstance() is safe from any thread;
// the instance's members are written only by its constructor, and the controller serialises its
// own calls. The catalogue refresh (RNVDataProviderRefresh.cpp): the check and the request run on
// the main thread, the parsing and the writes on the refresh queue; its state (code name,
// feedback delegate, engine) sits under its own mutex.
class JSONExtractor;
struct RNVDataProviderRefreshState;

class RNVDataProvider : public std::enable_shared_from_this<RNVDataProvider> {
public:
    using HeaderFields = std::map<std::string, std::string>;

    // File system --------------------------------------------------------------
    // dataHome()/"PelmarOSX"; not created here.
    static std::filesystem::path workingDirectory();
    static std::string databaseFilePath();
    // The shipped "PelmarOSX.sqlite"; nothing when the build lacks it.
    static std::optional<std::string> bundleDatabaseFilePath();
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
    // cannot be opened is kept aside. Run before sharedInstance() is first used. False after a
    // start-up error was reported (the working file is then untouched).
    static bool copyDBFromBundleIfLibraryDBVersionDiffers();

    // The one instance; made on first use. A working database that cannot be installed or opened
    // is a start-up error.
    static std::shared_ptr<RNVDataProvider> sharedInstance();
    // Reports a failure that stops the program: one line on standard error, exit status 1.
    static void reportStartupError(const std::string& message);

    // The controller on the working database; null only when start-up failed.
    DatabaseController* dbController() const { return m_pDBController.get(); }
    // What the catalogue engine is made with: scheme, host and the fixed header fields.
    const std::string& engineScheme() const { return m_scheme; }
    const std::string& engineHost() const { return m_host; }
    const HeaderFields& engineHeaderFields() const { return m_headerFields; }

    // Catalogue refresh ----------------------------------------------------------
    // The parsed answer lives only during the call.
    using OnSuccess = std::function<void(JSONExtractor& extractor, bool fromCache)>;
    using OnSuccessString = std::function<void(const std::string& text, bool fromCache)>;
    using OnError = std::function<void(const platform::HttpResponse& operation, const platform::Error& error)>;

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

    std::once_flag m_refreshOnce;
    std::shared_ptr<RNVDataProviderRefreshState> m_refresh;

    std::unique_ptr<DatabaseController> m_pDBController;
    std::string m_scheme;
    std::string m_host;
    HeaderFields m_headerFields;
};
