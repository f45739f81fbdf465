#pragma once

#include "data/controllers/DatabaseController.h"
#include "platform/foundation/Error.h"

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
// own calls.
class RNVDataProvider {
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

    RNVDataProvider(const RNVDataProvider&) = delete;
    RNVDataProvider& operator=(const RNVDataProvider&) = delete;
    ~RNVDataProvider();

private:
    friend class RNVDataProviderTestPeer;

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

    std::unique_ptr<DatabaseController> m_pDBController;
    std::string m_scheme;
    std::string m_host;
    HeaderFields m_headerFields;
};
