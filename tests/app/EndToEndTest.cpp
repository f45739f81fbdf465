// The whole program under Xvfb, driven by clicks and keys like a user, against local peers only:
// the private sound server, tone streams with song titles, a fixture catalogue and the fake
// services (catalogue host, ads with a banner and the pop-up, charts, podcasts, cross-promotion).
#include "data/controllers/DatabaseController.h"
#include "data/provider/RNVDataProviderRefresh.h"
#include "platform/foundation/Resources.h"
#include "tests/app/AtSpiReader.h"
#include "tests/app/FixtureCatalogue.h"
#include "tests/app/ProgramUnderXvfb.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/HostileJson.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/services/FakeServices.h"


#include <nlohmann/json.hpp>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Where things are on the screen: the item at the top-right corner, the panel (482 wide) under
// it at the screen's right edge; the offsets are the views' frames in the panel.
constexpr int kEndPanelX = 800 - 482;
constexpr int kEndPanelY = 24;
QPoint endInPanel(int x, int y) { return {kEndPanelX + x, kEndPanelY + y}; }
const QPoint kEndItem(790, 12);
const QRect kEndRadiosTab(12, 43, 61, 20), kEndPodcastsTab(75, 43, 65, 20), kEndChartsTab(142, 43, 52, 20);
const QPoint kEndCountryPopUp(410, 53), kEndSearchField(240, 80), kEndSettingsButton(456, 26);
// "Configure later" of the first-run window, which grows with the panel.
const QPoint kEndLaterButtonLarge(240, 359);
// The player bar and the list in the large layout (with the banner).
const QPoint kEndRecordButtonLarge(402, 476);
const QPoint kEndFirstRowLarge(150, 125), kEndFirstRowStarLarge(438, 125);
const QPoint kEndBanner(240, 550);
const QPoint kEndPopUpCancel(240, 363);
// "Test Output B" in the settings menu's device section (the menu opens under its button).
const QPoint kEndSecondSinkItem(252, 186);
constexpr int kEndSmallHeight = 509, kEndLargeHeight = 586;

// Every text of one column of a query's rows.
std::vector<std::string> endQueryColumn(const std::string& path, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return values;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

// The peers of the TCP connections the process holds ("address:port" as in /proc, hex): sockets
// of the process found through its descriptors, looked up in its network namespace's tables.
std::set<std::string> endTcpPeers(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> peers;
    for (const char* table : {"tcp", "tcp6"}) {
        std::istringstream lines(testsupport::readFile("/proc/" + std::to_string(pid) + "/net/" + table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // Listening sockets (state 0A) have no peer.
            if (inodes.count(inode) && state != "0A") peers.insert(remote);
        }
    }
    return peers;
}

// 127.0.0.1 as /proc writes it: in IPv4 "0100007F:port", in IPv6 the mapped form.
bool endIsLoopbackPeer(const std::string& peer) {
    return peer.rfind("0100007F:", 0) == 0 || peer.rfind("0000000000000000FFFF00000100007F:", 0) == 0 ||
           peer.rfind("00000000000000000000000001000000:", 0) == 0;
}

// Share of the rectangle's pixels that are dark: a tab in its "on" style is drawn dark.
double endDarkShare(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 120) ++count;
    return double(count) / double(area.width() * area.height());
}

// Pixels that differ between two pictures in a rectangle.
int endChangedPixels(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.rect().contains(x, y) && b.rect().contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) ++count;
    return count;
}

class ProgramEndToEnd : public ProgramUnderXvfb {
protected:
    // Tall enough for the panel with its banner under the item.
    ProgramEndToEnd() { screenSize = QSize(800, 700); }

    void SetUp() override {
        if (testsupport::run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
        ProgramUnderXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_GT(services.start(), 0);
        ASSERT_GT(toneServer.start(), 0);
        host = "127.0.0.1:" + std::to_string(services.port());
        ASSERT_NO_FATAL_FAILURE(writeServiceSettings());
        ASSERT_NO_FATAL_FAILURE(writeCatalogue());
        ASSERT_NO_FATAL_FAILURE(serveAds());
        ASSERT_NO_FATAL_FAILURE(serveStreams());
        // Links the program opens land here, never in a browser.
        const auto bin = dir.path() / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> " << testsupport::shellQuote(opened) << "\n";
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    }
    void TearDown() override {
        services.releaseHangs();
        releaseRock = true;
        toneServer.stop();
        services.stop();
        ProgramUnderXvfb::TearDown();
    }

    // Every service of the program on the fake, over http; nothing else configured.
    void writeServiceSettings() {
        const auto folder = dir.path() / "XDG_CONFIG_HOME" / "quorvel";
        std::filesystem::create_directories(folder);
        const nlohmann::json settings = {{"host", host},
                                         {"scheme", "http"},
                                         {"token", "Token end-to-end"},
                                         {"deobfuscation_key", ""},
                                         {"charts_host", host},
                                         {"charts_scheme", "http"},
                                         {"charts_token", "charts-token"},
                                         {"podcasts_host", host},
                                         {"podcasts_scheme", "http"},
                                         {"musicstore_host", host},
                                         {"musicstore_scheme", "http"},
                                         {"musicstore_affiliate_token", ""},
                                         {"crosspromo_host", host},
                                         {"crosspromo_scheme", "http"},
                                         {"crosspromo_app_key", "7391"},
                                         {"updates_version_url", updatesUrl},
                                         {"updates_release_page", ""}};
        serviceFile = (folder / "service.json").string();
        std::ofstream(serviceFile) << settings.dump(2);
        std::filesystem::permissions(serviceFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The fixture catalogue as the working database, of the shipped copy's version (so that it is
    // not replaced at start) and just refreshed (so that no catalogue refresh replaces it).
    void writeCatalogue() {
        const auto shipped = platform::Resources::directoryForExecutable(QUORVEL_PROGRAM) / "PelmarOSX.sqlite";
        ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
        const auto version = endQueryColumn(shipped.string(),
                                            "SELECT value FROM settings WHERE key = 'setting_key.database_version'");
        ASSERT_EQ(version.size(), 1u);
        const auto folder = dir.path() / "XDG_DATA_HOME" / "PelmarOSX";
        std::filesystem::create_directories(folder);
        database = (folder / "PelmarOSX.sqlite").string();
        catalogue = std::make_unique<FixtureCatalogue>(database);
        ASSERT_TRUE(catalogue->ok());
        {
        DatabaseController controller(database, true);
        ASSERT_TRUE(controller.open());
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        ASSERT_TRUE(controller.setSetting("setting_key.database_version", version[0]));
        ASSERT_TRUE(controller.setSetting(RNVDataProviderKeys::kLastReceived, std::to_string(now)));
        ASSERT_TRUE(controller.setSetting(RNVDataProviderKeys::kLastRequested, std::to_string(now)));
        }
        // The two stations played: Rock FM (Germany) through a playlist the test holds back, and
        // Café Zürich FM (Switzerland).
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        for (auto [radio, url] : {std::pair{FixtureCatalogue::RockFm, toneServer.url("/rock.m3u")},
                                  std::pair{FixtureCatalogue::CafeZurich, toneServer.url("/cafe.mp3")}}) {
            char* sql = sqlite3_mprintf("UPDATE stream SET url = %Q WHERE radio = %lld;", url.c_str(),
                                        static_cast<long long>(radio));
            EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_free(sql);
        }
        sqlite3_close(db);
    }

    // A banner with an https link and the pop-up every second play. The settings are held back
    // until the test lets them go, so that the small layout is seen first (and the first play,
    // before them, is not counted for the pop-up).
    void serveAds() {
        testsupport::FakeServices::Answer png;
        png.body = uitest::bannerPng(QColor(20, 20, 20));
        png.contentType = "image/png";
        services.setAnswer("/banner.png", png);
        nlohmann::json banners = nlohmann::json::array();
        banners.push_back({{"id", 401}, {"image_url", "http://" + host + "/banner.png"}, {"link", kBannerLink}});
        const nlohmann::json body = {{"objects",
                                      {{"ad",
                                        {{"title", "Quorvel Plus"},
                                         {"message", "No ads and more stations"},
                                         {"action_btn_text", "Get Plus"},
                                         {"action_btn_url", "https://www.quorvel.test/get-plus"},
                                         {"cancel_btn_text", "Not now"},
                                         {"show_every", 2},
                                         {"open_panel_every", 0}}},
                                       {"banners", banners}}}};
        testsupport::FakeServices::Answer ads;
        ads.body = body.dump();
        ads.failure = testsupport::FakeServices::Failure::Hang;
        services.setAnswer(kAdSettingsPath, ads);
        // The catalogue's refresh of its countries answers with the fixture's own.
        testsupport::FakeServices::Answer countries;
        countries.body = R"({"objects": {"countries": [
            {"id": 1, "name": "Germany", "country_code": "DE", "use_states": false, "enabled": true},
            {"id": 2, "name": "Switzerland", "country_code": "CH", "use_states": false, "enabled": true},
            {"id": 3, "name": "France", "country_code": "FR", "use_states": false, "enabled": true}]}})";
        services.setAnswer("/api/v1/pelmar/countries/", countries);
    }

    void serveStreams() {
        testsupport::ToneStreamOptions rock;
        rock.frequency = 440;
        rock.metaInt = testsupport::ToneStreams::kBytesPerSecond;
        rock.titles = {{2 * testsupport::ToneStreams::kBytesPerSecond, "first song"},
                       {60 * testsupport::ToneStreams::kBytesPerSecond, "second song"}};
        tones.add("/rock.mp3", rock);
        testsupport::ToneStreamOptions cafe;
        cafe.frequency = 660;
        cafe.metaInt = testsupport::ToneStreams::kBytesPerSecond;
        cafe.titles = {{1 * testsupport::ToneStreams::kBytesPerSecond, "zurich morning"}};
        tones.add("/cafe.mp3", cafe);
        // The playlist answers only once the test has seen the player bar connecting.
        toneServer.get("/rock.m3u", [this](const httplib::Request&, httplib::Response& res) {
            while (!releaseRock && !toneServer.stopping()) std::this_thread::sleep_for(20ms);
            res.set_content(toneServer.url("/rock.mp3") + "\n", "audio/x-mpegurl");
        });
    }

    std::vector<std::string> programEnv() const {
        return {"PULSE_SERVER=" + daemon.server(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("no-session-bus"),
                "XDG_MUSIC_DIR=" + (dir.path() / "music").string(),
                "PATH=" + path,
                "LC_ALL=",
                "LC_MESSAGES=",
                "LANG=de_DE.UTF-8"};
    }

    int click(QPoint at, int button = 1) {
        return xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click " +
                       std::to_string(button));
    }
    QRect panelRect(int height) const { return QRect(kEndPanelX, kEndPanelY, 482, height); }
    QRect onScreen(const QRect& inPanel) const { return inPanel.translated(kEndPanelX, kEndPanelY); }

    // The connections the program holds now all go to 127.0.0.1.
    void expectOnlyLoopbackConnections(pid_t pid, const char* when) {
        for (const auto& peer : endTcpPeers(pid)) EXPECT_TRUE(endIsLoopbackPeer(peer)) << when << ": " << peer;
    }

    std::vector<std::filesystem::path> recordings() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(dir.path() / "music", error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".mp3") files.push_back(it->path());
        return files;
    }

    // The seconds of a recording that decodes without an error; 0 when it does not.
    double wholeMp3Seconds(const std::filesystem::path& file) const {
        const std::string errors = dir.file("decode.txt");
        const int decoded = testsupport::run("ffmpeg -nostdin -v error -i " + testsupport::shellQuote(file.string()) +
                                             " -f null - 2>" + testsupport::shellQuote(errors));
        EXPECT_EQ(decoded, 0) << file;
        EXPECT_EQ(testsupport::readFile(errors), "") << file;
        if (decoded != 0) return 0;
        // The encoder fills its header frame ("Xing" or "Info", zeros until then) when the file
        // is closed: a recording cut off by the end of the program lacks it.
        const std::string head = testsupport::readFile(file).substr(0, 4096);
        EXPECT_TRUE(head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos)
            << file << " was not finished";
        return std::atof(testsupport::capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                              testsupport::shellQuote(file.string()))
                             .c_str());
    }

    // The catalogue refresh is due again, as on a first start.
    void makeRefreshDue() {
        DatabaseController controller(database, true);
        ASSERT_TRUE(controller.open());
        ASSERT_TRUE(controller.setSetting(RNVDataProviderKeys::kLastReceived, "0"));
        ASSERT_TRUE(controller.setSetting(RNVDataProviderKeys::kLastRequested, "0"));
    }

    // An unconfigured program (no service, the default) started with `env`, up to the click on
    // "later" of its first-run window over the small panel, which plays the first row, Rock FM.
    void startUnconfiguredAndPlayTheFirstRow(const std::vector<std::string>& env, const QString& shot,
                                             std::unique_ptr<programtest::Child>& quorvel) {
        std::ofstream(serviceFile, std::ios::trunc) << nlohmann::json::object().dump();
        releaseRock = true;
        quorvel = startProgram(false, env);
        ASSERT_TRUE(programtest::waitForText(log, "status item shown (window)", 60s)) << testsupport::readFile(log);
        QImage firstRun = grabUntil(shot, [&](const QImage& s) {
            return programtest::darkPixels(s, panelRect(kEndSmallHeight)) > 1000;
        });
        ASSERT_GT(programtest::darkPixels(firstRun, panelRect(kEndSmallHeight)), 1000) << "no panel";
        ASSERT_EQ(click(endInPanel(kEndLaterButtonLarge.x(),
                                   kEndLaterButtonLarge.y() - (kEndLargeHeight - kEndSmallHeight) / 2)),
                  0);
    }

    // What each thread of a running program is doing (gdb's backtraces), to show where it hangs.
    static std::string threadStacks(pid_t pid) {
        const std::string command = "gdb -p " + std::to_string(pid) +
                                    " -batch -nx -ex 'thread apply all bt 25' 2>&1 | grep -E '^(Thread|#)'";
        std::string text;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, pipe)) text += line;
            pclose(pipe);
        }
        return text;
    }

    // Ends the program with SIGTERM: it must still run, and end with status 0.
    void expectRunningAndEndedBySigterm(programtest::Child& quorvel) {
        ASSERT_TRUE(quorvel.running()) << testsupport::readFile(log);
        kill(quorvel.pid(), SIGTERM);
        const int status = quorvel.waitFor(60s);
        ASSERT_NE(status, -1) << "still running after SIGTERM; its threads:\n" << threadStacks(quorvel.pid());
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << testsupport::readFile(log);
        EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);
    }

    static constexpr const char* kAdSettingsPath = "/api/v1/pelmar/adsettings/";
    static constexpr const char* kBannerLink = "https://www.quorvel.test/plus";

    testsupport::PulseDaemon daemon;
    testsupport::FakeServices services;
    testsupport::FixtureHttpServer toneServer;
    testsupport::ToneStreams tones{toneServer};
    std::unique_ptr<FixtureCatalogue> catalogue;
    std::atomic<bool> releaseRock{false};
    std::string host, serviceFile, database, path;
    // Where the updater reads the published version ("" for none).
    std::string updatesUrl;
    std::string opened = dir.file("opened.txt");
};

}  // namespace

// Start, first-run window, a station heard with its song title, a recording, tabs, a country, a
// filter, a favourite, the settings menu, the banner and the pop-up, and "Quit": each step seen on
// the screen and checked where it leaves a trace (sound, files, database, requests).
TEST_F(ProgramEndToEnd, AUserSessionFromStartToQuit) {
    testsupport::SinkCapture sinkA(testsupport::PulseDaemon::kSinkA);
    testsupport::SinkCapture sinkB(testsupport::PulseDaemon::kSinkB);
    auto quorvel = startProgram(false, programEnv());
    ASSERT_TRUE(programtest::waitForText(log, "status item shown (window)", 60s)) << testsupport::readFile(log);

    // 1. The panel opens under the item at once (small layout), the first-run window over it.
    QImage firstRun = grabUntil("e2e-01-first-run-small-layout", [&](const QImage& s) {
        return programtest::darkPixels(s, panelRect(kEndSmallHeight)) > 1000;
    });
    ASSERT_GT(programtest::darkPixels(firstRun, panelRect(kEndSmallHeight)), 1000) << "no panel";
    EXPECT_EQ(programtest::darkPixels(firstRun, QRect(0, kEndPanelY + kEndSmallHeight, 800, 700 - 24 - 509)), 0)
        << "509 high";

    // 2. The small layout has been seen: the ad settings may come (well before the client gives up
    // on the held answer, after 30 s without a byte). The banner grows the panel to the large
    // layout, its top edge kept.
    ASSERT_TRUE(uitest::waitUntil([&] { return services.requestCount(kAdSettingsPath) > 0; }, 30000))
        << "the ad settings were not asked for";
    services.releaseHangs();
    QImage large = grabUntil("e2e-02-large-layout-banner", [&](const QImage& s) {
        return programtest::darkPixels(s, onScreen(QRect(1, 519 + 10, 478, 40))) > 5000;
    });
    EXPECT_GT(programtest::darkPixels(large, onScreen(QRect(1, 519 + 10, 478, 40))), 5000) << "the banner";
    EXPECT_EQ(programtest::darkPixels(large, QRect(0, kEndPanelY + kEndLargeHeight, 800, 700 - 24 - 586)), 0)
        << "586 high";

    // 3. "Later" plays the first row of the country of the locale (Germany): Rock FM, whose
    // playlist is held back while the bar says it is connecting.
    ASSERT_EQ(click(endInPanel(kEndLaterButtonLarge.x(), kEndLaterButtonLarge.y())), 0);
    const auto asked = testsupport::Clock::now();
    ASSERT_TRUE(uitest::waitUntil([&] { return toneServer.requestCount("/rock.m3u") > 0; }, 30000))
        << "the first row was not played" << testsupport::readFile(log);
    QImage connecting = grabUntil("e2e-03-bar-connecting", [](const QImage&) { return true; }, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "XDG_CONFIG_HOME" / "autostart"))
        << "\"Start at login\" was chosen, not \"later\"";
    releaseRock = true;
    auto heard = testsupport::WaitForSoundHeard(sinkA, asked, 1000ms, 0.01, 30s);
    ASSERT_TRUE(heard) << "nothing heard on the default sink";
    EXPECT_NEAR(heard->frequency, 440, 5) << "Rock FM's tone";
    // The first title comes with the stream's third second: once more than that was heard, the
    // title has been read.
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, asked, 3500ms, 0.01, 30s)) << "Rock FM stopped";
    QImage playing = grabUntil("e2e-04-bar-playing-title", [](const QImage&) { return true; }, 1);
    const QRect largeBar = onScreen(QRect(1, 437, 478, 75));
    EXPECT_GT(endChangedPixels(connecting, playing, largeBar), 50) << "the bar changed from connecting to playing";
    expectOnlyLoopbackConnections(quorvel->pid(), "playing");

    // 4. Record for a few seconds, then stop: an MP3 file is left in the music folder.
    const auto recordPressed = testsupport::Clock::now();
    ASSERT_EQ(click(endInPanel(kEndRecordButtonLarge.x(), kEndRecordButtonLarge.y())), 0);
    QImage recording = grabUntil("e2e-05-bar-recording", [&](const QImage& s) {
        return endChangedPixels(playing, s, largeBar) > 20;
    });
    EXPECT_GT(endChangedPixels(playing, recording, largeBar), 20) << "the bar shows the recording";
    // A few seconds heard while it records, then stop.
    ASSERT_TRUE(uitest::waitUntil([&] { return !recordings().empty(); }, 10000)) << "no recording";
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, recordPressed, 2500ms, 0.01, 30s)) << "the station stopped";
    ASSERT_EQ(click(endInPanel(kEndRecordButtonLarge.x(), kEndRecordButtonLarge.y())), 0);
    // Its folder is shown (no file manager on a session bus here: the folder is opened).
    const std::string musicFolder = (dir.path() / "music").string();
    EXPECT_TRUE(programtest::waitForText(opened, "file://" + musicFolder, 30s))
        << testsupport::readFile(opened) << testsupport::readFile(log);

    // 5. Tabs: podcasts, charts (which asks its service), then the stations again; the chosen tab
    // is drawn dark, the others light.
    struct Tab {
        const char* name;
        QRect frame;
        const char* request;  // a path the tab's service is asked for
    };
    const Tab tabs[] = {{"podcasts", kEndPodcastsTab, nullptr},
                        {"charts", kEndChartsTab, "/api/v1/tops/"},
                        {"stations", kEndRadiosTab, nullptr}};
    QImage lastTab;
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.name);
        const size_t before = services.requests().size();
        ASSERT_EQ(click(endInPanel(tab.frame.center().x(), tab.frame.center().y())), 0);
        QImage shot = grabUntil(QString("e2e-06-tab-%1").arg(tab.name),
                                [&](const QImage& s) { return endDarkShare(s, onScreen(tab.frame)) > 0.3; });
        EXPECT_GT(endDarkShare(shot, onScreen(tab.frame)), 0.3) << "the tab is drawn on";
        lastTab = shot;
        for (const Tab& other : tabs)
            if (&other != &tab) {
                EXPECT_LT(endDarkShare(shot, onScreen(other.frame)), 0.3) << other.name << " is off";
            }
        if (tab.request) {
            EXPECT_TRUE(uitest::waitUntil(
                [&] {
                    const auto all = services.requests();
                    for (size_t i = before; i < all.size(); ++i)
                        if (all[i].path.rfind(tab.request, 0) == 0 && all[i].path.find("pelmar") == std::string::npos)
                            return true;
                    return false;
                },
                10000))
                << "no request to the " << tab.name << " service";
        }
    }

    // 6. The country pop-up (its list opens over the pop-up's button): Switzerland, chosen by
    // typing its first letters. The tone of the station played below shows that it took.
    ASSERT_EQ(click(endInPanel(kEndCountryPopUp.x(), kEndCountryPopUp.y())), 0);
    const QRect countryList = onScreen(QRect(340, 0, 142, 90));
    QImage countries = grabUntil("e2e-07-country-pop-up", [&](const QImage& s) {
        return endChangedPixels(s, lastTab, countryList) > 1000;
    });
    EXPECT_GT(endChangedPixels(countries, lastTab, countryList), 1000) << "no country list";
    ASSERT_EQ(xdotool("type --delay 100 Sw"), 0);
    ASSERT_EQ(xdotool("key Return"), 0);

    // 7. The filter: "zur" leaves Café Zürich FM alone on the list.
    ASSERT_EQ(click(endInPanel(kEndSearchField.x(), kEndSearchField.y())), 0);
    ASSERT_EQ(xdotool("type --delay 100 zur"), 0);
    const QImage filtered = grabUntil("e2e-08-country-and-filter", [&](const QImage& s) {
        return endChangedPixels(s, countries, countryList) > 1000;
    });

    // 8. A click on the first row plays Café Zürich FM: its own tone proves the country and the
    // filter took. It is the second play since the ad settings came: the pop-up shows.
    const auto clicked = testsupport::Clock::now();
    ASSERT_EQ(click(endInPanel(kEndFirstRowLarge.x(), kEndFirstRowLarge.y())), 0);
    ASSERT_TRUE(uitest::waitUntil([&] { return toneServer.requestCount("/cafe.mp3") > 0; }, 30000))
        << "Café Zürich FM was not played";
    const QRect list = onScreen(QRect(0, 95, 482, 343));
    QImage popUp = grabUntil("e2e-09-conversion-pop-up", [&](const QImage& s) {
        return endChangedPixels(s, filtered, list) > 20000;
    });
    EXPECT_GT(endChangedPixels(popUp, filtered, list), 20000) << "no pop-up";
    ASSERT_TRUE(sinkA.waitUntilRecorded(clicked + 6s, 20s));
    EXPECT_NEAR(testsupport::SoundHeard(sinkA, clicked + 3s, clicked + 6s, 0.01).frequency, 660, 5)
        << "Café Zürich FM's tone";

    // 9. "Not now" closes the pop-up.
    ASSERT_EQ(click(endInPanel(kEndPopUpCancel.x(), kEndPopUpCancel.y())), 0);
    QImage afterPopUp = grabUntil("e2e-10-pop-up-closed", [&](const QImage& s) {
        return endChangedPixels(s, popUp, list) > 20000;
    });
    EXPECT_GT(endChangedPixels(afterPopUp, popUp, list), 20000) << "the pop-up stays";

    // 10. The star of the first row makes Café Zürich FM a favourite (checked in the database below).
    ASSERT_EQ(click(endInPanel(kEndFirstRowStarLarge.x(), kEndFirstRowStarLarge.y())), 0);
    const QRect star = onScreen(QRect(kEndFirstRowStarLarge.x() - 12, kEndFirstRowStarLarge.y() - 12, 24, 24));
    QImage starred = grabUntil("e2e-11-favourite", [&](const QImage& s) {
        return endChangedPixels(s, afterPopUp, star) > 20;
    });
    EXPECT_GT(endChangedPixels(starred, afterPopUp, star), 20) << "the star is drawn full";

    // 11. The settings menu with its output devices opens under its button; choosing the second
    // sink moves the playing station there.
    ASSERT_EQ(click(endInPanel(kEndSettingsButton.x(), kEndSettingsButton.y())), 0);
    const QRect belowSettings = onScreen(QRect(200, 40, 282, 400));
    QImage menu = grabUntil("e2e-12-settings-and-device-menu", [&](const QImage& s) {
        return endChangedPixels(s, starred, belowSettings) > 5000;
    });
    EXPECT_GT(endChangedPixels(menu, starred, belowSettings), 5000) << "no settings menu";
    const auto switched = testsupport::Clock::now();
    ASSERT_EQ(click(endInPanel(kEndSecondSinkItem.x(), kEndSecondSinkItem.y())), 0);
    ASSERT_TRUE(sinkB.waitUntilRecorded(switched + 7s, 30s))
        << sinkB.frameCount() << " frames recorded from the second sink; " << testsupport::readFile(log);
    EXPECT_NEAR(testsupport::SoundHeard(sinkB, switched + 4s, switched + 7s, 0.01).frequency, 660, 5)
        << "the station moved to the second sink";
    EXPECT_LT(testsupport::SoundHeard(sinkA, switched + 4s, switched + 7s, 0.01).seconds, 0.5)
        << "and left the first";
    if (programtest::darkPixels(grabUntil("e2e-13-second-device-chosen", [](const QImage&) { return true; }, 1),
                                belowSettings) > 0) {
        ASSERT_EQ(xdotool("key Escape"), 0);
    }
    QImage menuClosed = grabUntil("e2e-14-settings-menu-closed", [&](const QImage& s) {
        return endChangedPixels(s, menu, belowSettings) > 5000;
    });

    // 12. A click on the banner hands its https link to the desktop's opener (a stand-in here).
    ASSERT_EQ(click(endInPanel(kEndBanner.x(), kEndBanner.y())), 0);
    EXPECT_TRUE(programtest::waitForText(opened, kBannerLink, 10s)) << testsupport::readFile(opened);
    expectOnlyLoopbackConnections(quorvel->pid(), "before quitting");

    // 13. A recording runs when "Quit" is chosen: the shut-down stops the stream and finishes it.
    const size_t recordedBefore = recordings().size();
    ASSERT_EQ(click(endInPanel(kEndRecordButtonLarge.x(), kEndRecordButtonLarge.y())), 0);
    const auto secondRecording = testsupport::Clock::now();
    ASSERT_TRUE(uitest::waitUntil([&] { return recordings().size() > recordedBefore; }, 10000))
        << "no recording while quitting";
    // The station plays on the second sink now.
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkB, secondRecording, 1500ms, 0.01, 30s)) << "the station stopped";

    // Quit from the item's menu: its last entry.
    ASSERT_EQ(click(kEndItem, 3), 0);
    grabUntil("e2e-15-item-menu", [&](const QImage& s) {
        return endChangedPixels(s, menuClosed, QRect(600, 24, 200, 80)) > 500;
    });
    ASSERT_EQ(xdotool("key Up Return"), 0);
    const int status = quorvel->waitFor(60s);
    ASSERT_NE(status, -1) << "still running after Quit";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);

    // What the session left: the song titles stored for the stations that played them, the
    // favourite, recordings that decode whole.
    const auto songs = endQueryColumn(database, "SELECT radio || ':' || metadata FROM app_song_events ORDER BY id");
    EXPECT_NE(std::find(songs.begin(), songs.end(), "1:First Song"), songs.end()) << testing::PrintToString(songs);
    EXPECT_NE(std::find(songs.begin(), songs.end(), "2:Zurich Morning"), songs.end()) << testing::PrintToString(songs);
    EXPECT_EQ(endQueryColumn(database, "SELECT id FROM user_selected_entities WHERE type = 0 AND subtype = 0"),
              std::vector<std::string>{"2"});
    // The country chosen is stored for the next start.
    const std::string preferences =
        testsupport::readFile(dir.path() / "XDG_CONFIG_HOME" / "quorvel" / "preferences.plist");
    const auto countryKey = preferences.find("<key>UserDefaultCountryCode</key>");
    ASSERT_NE(countryKey, std::string::npos) << preferences;
    EXPECT_EQ(preferences.find("<string>", countryKey), preferences.find("<string>ch</string>", countryKey))
        << preferences;
    const auto files = recordings();
    EXPECT_EQ(files.size(), recordedBefore + 1);
    for (const auto& file : files) EXPECT_GT(wholeMp3Seconds(file), 0.5) << file;

    // Nothing but the fake was asked: it saw the ad settings, the banner picture and the charts;
    // the settings still name only it; the one link opened was handed to the opener, not fetched.
    EXPECT_GE(services.requestCount(kAdSettingsPath), 1u);
    EXPECT_GE(services.requestCount("/banner.png"), 1u);
    const auto settings = nlohmann::json::parse(testsupport::readFile(serviceFile), nullptr, false);
    ASSERT_TRUE(settings.is_object());
    for (const auto& [key, value] : settings.items()) {
        if (key.size() > 5 && key.substr(key.size() - 5) == "_host") {
            EXPECT_EQ(value, host) << key;
        }
        if (key.rfind("updates_", 0) == 0) {
            EXPECT_EQ(value, "") << key;
        }
    }
    EXPECT_EQ(settings.value("host", ""), host);
    std::istringstream openedLines(testsupport::readFile(opened));
    std::vector<std::string> links;
    for (std::string line; std::getline(openedLines, line);)
        if (line.rfind("file://" + musicFolder, 0) != 0) links.push_back(line);
    EXPECT_EQ(links, std::vector<std::string>{kBannerLink});

    // What a user running it from a terminal saw: none of the traces of every play and recording,
    // and each station's "radio did play" once (Rock FM, Café Zürich FM, and Café Zürich FM again
    // on the second sink), not again after each buffering.
    const std::string output = testsupport::readFile(log);
    for (const char* trace : {"RNVStatusItemView:", "Updating range", "Writing LAME Tag", "~Genre"})
        EXPECT_EQ(output.find(trace), std::string::npos) << trace << " in\n" << output;
    size_t plays = 0;
    for (size_t at = output.find("radio did play"); at != std::string::npos; at = output.find("radio did play", at + 1))
        ++plays;
    EXPECT_GE(plays, 2u) << output;
    EXPECT_LE(plays, 3u) << output;
}

// SIGTERM, or SIGHUP (a closed terminal, an ended session), while a recording runs ends the
// program as "Quit" does: the player stopped (its playback stored), the file finished and whole,
// the session stored with its end.
class ProgramEndedBySignal : public ProgramEndToEnd, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndedBySignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGHUP ? "Sighup" : "Sigterm");
                         });

TEST_P(ProgramEndedBySignal, WhileRecordingLeavesAWholeRecording) {
    testsupport::SinkCapture sinkA(testsupport::PulseDaemon::kSinkA);
    releaseRock = true;
    auto quorvel = startProgram(false, programEnv());
    ASSERT_TRUE(programtest::waitForText(log, "status item shown (window)", 60s)) << testsupport::readFile(log);
    // The ad settings come once asked for; the first-run window then sits in the large layout.
    ASSERT_TRUE(uitest::waitUntil([&] { return services.requestCount(kAdSettingsPath) > 0; }, 30000));
    services.releaseHangs();
    QImage large = grabUntil("e2e-signal-large-layout", [&](const QImage& s) {
        return programtest::darkPixels(s, onScreen(QRect(1, 519 + 10, 478, 40))) > 5000;
    });
    ASSERT_GT(programtest::darkPixels(large, onScreen(QRect(1, 519 + 10, 478, 40))), 5000) << "no banner";

    // "Later" plays Rock FM; recording starts once it is heard.
    const auto asked = testsupport::Clock::now();
    ASSERT_EQ(click(endInPanel(kEndLaterButtonLarge.x(), kEndLaterButtonLarge.y())), 0);
    // After the first title (the stream's third second), so that the recording stays one file.
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, asked, 4000ms, 0.01, 30s))
        << "nothing heard" << testsupport::readFile(log);
    const auto recordPressed = testsupport::Clock::now();
    ASSERT_EQ(click(endInPanel(kEndRecordButtonLarge.x(), kEndRecordButtonLarge.y())), 0);
    ASSERT_TRUE(uitest::waitUntil([&] { return !recordings().empty(); }, 10000)) << "no recording";
    // More than the two seconds checked below heard while it records.
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, recordPressed, 3500ms, 0.01, 30s)) << "the station stopped";

    kill(quorvel->pid(), GetParam());
    const int status = quorvel->waitFor(60s);
    ASSERT_NE(status, -1) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);
    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(wholeMp3Seconds(files[0]), 2.0) << "the seconds recorded before the signal";
    const auto played = endQueryColumn(database, "SELECT radio || ':' || success FROM app_playback_events");
    EXPECT_NE(std::find(played.begin(), played.end(), "1:1"), played.end()) << testing::PrintToString(played);
    EXPECT_EQ(endQueryColumn(database, "SELECT COUNT(*) FROM app_usage_events WHERE startup = 1"),
              std::vector<std::string>{"1"})
        << "the session's end";
}

// A full disk while recording: the program runs in a mount namespace of its own whose music folder
// is a small tmpfs, nearly full. At the first failed write the recording stops (the dot still, the
// status line "Disk full" and the folder), the station plays on, the songs that follow (split
// recording is on) leave no file, and the one file left decodes whole. Root only (the namespace).
TEST_F(ProgramEndToEnd, AFullDiskStopsTheRecordingAndTheStatusLineSaysSo) {
    if (auto why = testsupport::PrivateMounts::whyNotAvailable(dir); !why.empty()) GTEST_SKIP() << why;
    // Rock FM as a stream with a song every few seconds.
    testsupport::ToneStreamOptions songs;
    songs.metaInt = testsupport::ToneStreams::kBytesPerSecond;
    songs.titles = {{1 * testsupport::ToneStreams::kBytesPerSecond, "first song"},
                    {12 * testsupport::ToneStreams::kBytesPerSecond, "second song"},
                    {16 * testsupport::ToneStreams::kBytesPerSecond, "third song"},
                    {20 * testsupport::ToneStreams::kBytesPerSecond, "fourth song"}};
    tones.add("/songs.mp3", songs);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        char* sql =
            sqlite3_mprintf("UPDATE stream SET url = %Q WHERE radio = %lld;", toneServer.url("/songs.mp3").c_str(),
                            static_cast<long long>(FixtureCatalogue::RockFm));
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_free(sql);
        sqlite3_close(db);
    }
    // 64 pages, 59 of them taken: a few seconds of recording fit.
    const std::string music = (dir.path() / "music").string();
    std::filesystem::create_directories(music);
    testsupport::PrivateMounts mounts;
    mounts.small = {{music, 256 * 1024, 240000}};
    auto env = programtest::homeEnv(dir);
    env.push_back(display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    for (const auto& e : programEnv()) env.push_back(e);
    testsupport::SinkCapture sinkA(testsupport::PulseDaemon::kSinkA);
    auto quorvel = std::make_unique<programtest::Child>(mounts.command({QUORVEL_PROGRAM}), env, log);
    ASSERT_TRUE(programtest::waitForText(log, "status item shown (window)", 60s)) << testsupport::readFile(log);
    // The program's view of the folder.
    const std::filesystem::path recordings = "/proc/" + std::to_string(quorvel->pid()) + "/root" + music + "/Quorvel";
    ASSERT_TRUE(uitest::waitUntil([&] { return services.requestCount(kAdSettingsPath) > 0; }, 30000));
    services.releaseHangs();
    QImage large = grabUntil("e2e-full-disk-large-layout", [&](const QImage& s) {
        return programtest::darkPixels(s, onScreen(QRect(1, 519 + 10, 478, 40))) > 5000;
    });
    ASSERT_GT(programtest::darkPixels(large, onScreen(QRect(1, 519 + 10, 478, 40))), 5000) << "no banner";

    // "Later" plays Rock FM; recording starts under its first song.
    const auto asked = testsupport::Clock::now();
    ASSERT_EQ(click(endInPanel(kEndLaterButtonLarge.x(), kEndLaterButtonLarge.y())), 0);
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, asked, 3000ms, 0.01, 30s))
        << "nothing heard" << testsupport::readFile(log);
    const QRect dot = onScreen(QRect(386, 460, 30, 30));
    const QRect statusLine = onScreen(QRect(99, 476, 250, 20));
    const QImage playing = grabUntil("e2e-full-disk-playing", [](const QImage&) { return true; }, 1);
    ASSERT_EQ(click(endInPanel(kEndRecordButtonLarge.x(), kEndRecordButtonLarge.y())), 0);
    ASSERT_TRUE(programtest::waitForText(log, "Recording stopped: ", 30s)) << testsupport::readFile(log);
    const auto failed = testsupport::Clock::now();
    const QImage stopped = grabUntil("e2e-full-disk-status-line",
                                     [&](const QImage& s) { return endChangedPixels(s, playing, statusLine) > 50; });
    EXPECT_GT(endChangedPixels(stopped, playing, statusLine), 50) << "the status line tells";
    // The dot is still: two looks a quarter second apart (it pulses every half second) see it alike.
    std::this_thread::sleep_for(250ms);
    const QImage later = grabUntil("e2e-full-disk-dot-still", [](const QImage&) { return true; }, 1);
    EXPECT_EQ(endChangedPixels(stopped, later, dot), 0) << "the dot still pulses";

    // The station plays on through the songs that follow; no file is started for them.
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, failed, 2000ms, 0.01, 30s)) << "the station stopped";
    ASSERT_TRUE(uitest::waitUntil([&] { return testsupport::Clock::now() > asked + 24s; }, 60000));
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, asked + 21s, 2000ms, 0.01, 30s)) << "the station stopped";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(recordings)) files.push_back(entry.path());
    // The disk fills during the first song, or, where the recording started late (a slow build),
    // after the split into the second: never a file for a song after the failure.
    ASSERT_GE(files.size(), 1u);
    ASSERT_LE(files.size(), 2u) << testing::PrintToString(files);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const std::string name = file.filename().string();
        EXPECT_TRUE(name.rfind("First Song - ", 0) == 0 || name.rfind("Second Song - ", 0) == 0);
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
        EXPECT_EQ(testsupport::decodeErrors(file.string()), "");
        EXPECT_TRUE(testsupport::endsWithWholeFrame(file.string()));
    }
    const std::string output = testsupport::readFile(log);
    size_t reports = 0;
    for (size_t at = output.find("Recording stopped: "); at != std::string::npos;
         at = output.find("Recording stopped: ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << output;
    // The file as the path it has in the folder, with the reason.
    EXPECT_NE(output.find("Recording stopped: " + music + "/Quorvel/"), std::string::npos) << output;
    EXPECT_NE(output.find(".mp3: No space left on device"), std::string::npos) << output;
    grabUntil("e2e-full-disk-later", [](const QImage&) { return true; }, 1);
    expectRunningAndEndedBySigterm(*quorvel);
}

// The settings menu: "Check for Updates Automatically" ticked against the fixture updater (it asks
// at once), a chart row and its controls read through the accessibility bus as a screen reader
// reads them, and "Quit" from the settings menu ends the program (status 0, the session stored
// once).
TEST_F(ProgramEndToEnd, SettingsMenuUpdatesAccessibleRowsAndQuit) {
    // The published version is the running one: the check finds nothing newer and opens nothing.
    testsupport::FakeServices::Answer version;
    version.body = "0.0.1";
    version.contentType = "text/plain";
    services.setAnswer("/updates/version.txt", version);
    updatesUrl = "http://" + host + "/updates/version.txt";
    ASSERT_NO_FATAL_FAILURE(writeServiceSettings());
    releaseRock = true;
    // Without the accessibility bus (at-spi2-core) the rest is still checked.
    const bool accessibilityBus = atspitest::AtSpiReader::available();
    std::optional<atspitest::AtSpiReader> readerHolder;
    auto env = programEnv();
    if (accessibilityBus) {
        readerHolder.emplace(dir);
        ASSERT_TRUE(readerHolder->ok()) << "no session bus";
        for (const auto& e : readerHolder->programEnv()) env.push_back(e);
    }
    auto quorvel = startProgram(false, env);
    ASSERT_TRUE(programtest::waitForText(log, "status item shown (window)", 60s)) << testsupport::readFile(log);

    // The first-run window over the panel: "Later" (which plays the first row), then the charts.
    ASSERT_TRUE(uitest::waitUntil([&] { return services.requestCount(kAdSettingsPath) > 0; }, 30000));
    services.releaseHangs();
    QImage large = grabUntil("e2e-settings-large-layout", [&](const QImage& s) {
        return programtest::darkPixels(s, onScreen(QRect(1, 519 + 10, 478, 40))) > 5000;
    });
    ASSERT_GT(programtest::darkPixels(large, onScreen(QRect(1, 519 + 10, 478, 40))), 5000) << "no banner";
    ASSERT_EQ(click(endInPanel(kEndLaterButtonLarge.x(), kEndLaterButtonLarge.y())), 0);
    ASSERT_EQ(click(endInPanel(kEndChartsTab.center().x(), kEndChartsTab.center().y())), 0);
    QImage charts = grabUntil("e2e-settings-charts", [&](const QImage& s) {
        return endDarkShare(s, onScreen(kEndChartsTab)) > 0.3;
    });
    ASSERT_GT(endDarkShare(charts, onScreen(kEndChartsTab)), 0.3) << "the charts tab";

    // 1. The list as a screen reader reads it: the first chart row, its number and its controls.
    if (accessibilityBus) {
        atspitest::AtSpiReader& reader = *readerHolder;
        ASSERT_TRUE(reader.connect(30s)) << "the accessibility bus did not come up";
        std::optional<atspitest::Node> app;
        ASSERT_TRUE(uitest::waitUntil(
            [&] {
                for (const auto& candidate : reader.applications())
                    if (reader.name(candidate) == "quorvel") app = candidate;
                return app.has_value();
            },
            30000))
            << "the program is not on the accessibility bus";
        std::optional<atspitest::Node> firstRow;
        std::vector<std::string> names;
        ASSERT_TRUE(uitest::waitUntil(
            [&] {
                // The station and song list (the country pop-up's list is one too): its rows hold "Play".
                auto list = reader.find(*app, [&](const atspitest::Node& n) {
                    if (reader.roleName(n) != "list") return false;
                    const auto rows = reader.children(n);
                    if (rows.empty()) return false;
                    const auto parts = reader.children(rows.front());
                    return !parts.empty() && reader.name(parts.front()) == "Play";
                });
                if (!list) return false;
                auto rows = reader.children(*list);
                if (rows.empty()) return false;
                firstRow = rows.front();
                names.clear();
                for (const auto& part : reader.children(*firstRow)) names.push_back(reader.name(part));
                // The charts have come once the first row holds its number.
                return std::find(names.begin(), names.end(), "1") != names.end();
            },
            30000))
            << "no chart row with its number: " << testing::PrintToString(names);
        EXPECT_FALSE(reader.name(*firstRow).empty()) << "the row is named after its song";
        for (const char* expected : {"Play", "Toggle favorite", "1"})
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end())
                << expected << " in " << testing::PrintToString(names);
    } else {
        std::cerr << "no accessibility bus (at-spi2-core): the list is not read\n";
    }

    // 2. "Check for Updates Automatically", third from the bottom of the settings menu: ticked,
    // the updater asks for the published version at once.
    ASSERT_EQ(click(endInPanel(kEndSettingsButton.x(), kEndSettingsButton.y())), 0);
    const QRect belowSettings = onScreen(QRect(200, 40, 282, 400));
    QImage menu = grabUntil("e2e-settings-menu", [&](const QImage& s) {
        return endChangedPixels(s, charts, belowSettings) > 5000;
    });
    ASSERT_GT(endChangedPixels(menu, charts, belowSettings), 5000) << "no settings menu";
    EXPECT_EQ(services.requestCount("/updates/version.txt"), 0u) << "not ticked: no check at start";
    ASSERT_EQ(xdotool("key Up Up Up Return"), 0);
    EXPECT_TRUE(uitest::waitUntil([&] { return services.requestCount("/updates/version.txt") == 1; }, 30000))
        << testsupport::readFile(log);
    const std::string preferences = dir.path() / "XDG_CONFIG_HOME" / "quorvel" / "preferences.plist";
    EXPECT_TRUE(programtest::waitForText(preferences, "<key>kCheckForUpdatesAutomatically</key>", 10s));
    const std::string stored = testsupport::readFile(preferences);
    const auto key = stored.find("<key>kCheckForUpdatesAutomatically</key>");
    ASSERT_NE(key, std::string::npos);
    EXPECT_EQ(stored.find("<true/>", key), stored.find('<', key + 40)) << stored;

    // The menu again shows it ticked; its last entry, "Quit", ends the program.
    QImage closedMenu = grabUntil("e2e-settings-menu-closed", [&](const QImage& s) {
        return endChangedPixels(s, menu, belowSettings) > 5000;
    });
    ASSERT_EQ(click(endInPanel(kEndSettingsButton.x(), kEndSettingsButton.y())), 0);
    grabUntil("e2e-settings-menu-ticked", [&](const QImage& s) {
        return endChangedPixels(s, closedMenu, belowSettings) > 5000;
    });
    ASSERT_EQ(xdotool("key Up Return"), 0);
    const int status = quorvel->waitFor(60s);
    ASSERT_NE(status, -1) << "still running after the settings menu's Quit";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);
    EXPECT_EQ(testsupport::readFile(log).find("signal"), std::string::npos) << "ended by the menu, not a signal";
    // The session of this run, stored once with its end; nothing else of it stays in the preferences.
    EXPECT_EQ(endQueryColumn(database, "SELECT startup FROM app_usage_events ORDER BY id"),
              (std::vector<std::string>{"0", "1"}))
        << "one start and one end";
    EXPECT_EQ(endQueryColumn(database, "SELECT COUNT(DISTINCT session_id) FROM app_usage_events"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(testsupport::readFile(preferences).find("kUDKeySessionIdentifier"), std::string::npos);
}

// In a tray (an XEmbed tray host at the top right of the screen, as desktop panels give): the
// panel of the start opens under the tray's icon; the icon is a square that draws the item's
// state, and while a station plays its name is in the icon's tooltip.
TEST_F(ProgramEndToEnd, InATrayTheItemIsASquareIconWithTheStationInItsTooltip) {
    if (testsupport::run("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "trayer is not installed";
    testsupport::SinkCapture sinkA(testsupport::PulseDaemon::kSinkA);
    programtest::Child tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "24", "--transparent", "false", "--SetDockType", "true"},
                            {display}, dir.file("trayer.txt"));
    ASSERT_TRUE(uitest::waitUntil([&] { return xdotool("search --classname trayer") == 0; }, 30000))
        << "the tray did not start";
    releaseRock = true;
    auto quorvel = startProgram(false, programEnv());
    ASSERT_TRUE(programtest::waitForText(log, "status item shown (", 60s)) << testsupport::readFile(log);
    ASSERT_NE(testsupport::readFile(log).find("status item shown (tray)"), std::string::npos)
        << testsupport::readFile(log);

    // The icon: what is drawn in the tray's strip at the top right.
    const QRect strip(600, 0, 200, 22);
    auto iconIn = [&](const QImage& s) {
        QRect box;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                if (s.rect().contains(x, y) && qGray(s.pixel(x, y)) < 200) box |= QRect(x, y, 1, 1);
        return box;
    };
    // 1. The panel of the start opens under the icon (not at the screen's top-left corner).
    QImage start = grabUntil("e2e-tray-01-start-panel-under-icon", [&](const QImage& s) {
        const QRect icon = iconIn(s);
        return icon.isValid() && programtest::darkPixels(s, QRect(800 - 482, icon.bottom() + 1, 482, 300)) > 1000 &&
               programtest::darkPixels(s, QRect(0, 0, 800 - 482, 600)) == 0;
    });
    const QRect icon = iconIn(start);
    ASSERT_TRUE(icon.isValid()) << "no icon in the tray";
    EXPECT_GT(programtest::darkPixels(start, QRect(800 - 482, icon.bottom() + 1, 482, 300)), 1000)
        << "no panel under the icon";
    EXPECT_EQ(programtest::darkPixels(start, QRect(0, 0, 800 - 482, 600)), 0) << "the panel is not under the icon";
    EXPECT_NEAR(icon.width(), icon.height(), 3) << "a square icon, not a squeezed bar: " << icon.width() << "x"
                                                << icon.height();
    EXPECT_GE(icon.height(), 14);

    // 2. "Later" plays the first row; the icon shows it plays, the tooltip names the station.
    ASSERT_TRUE(uitest::waitUntil([&] { return services.requestCount(kAdSettingsPath) > 0; }, 30000));
    services.releaseHangs();
    const int panelTop = icon.bottom() + 1 + 1;
    QImage large = grabUntil("e2e-tray-02-large-layout", [&](const QImage& s) {
        return programtest::darkPixels(s, QRect(kEndPanelX + 1, panelTop + 519 + 10, 478, 40)) > 5000;
    });
    ASSERT_GT(programtest::darkPixels(large, QRect(kEndPanelX + 1, panelTop + 519 + 10, 478, 40)), 5000) << "no banner";
    const auto asked = testsupport::Clock::now();
    ASSERT_EQ(click(QPoint(kEndPanelX + kEndLaterButtonLarge.x(), panelTop + kEndLaterButtonLarge.y())), 0);
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, asked, 1000ms, 0.01, 30s)) << "nothing heard";
    // The panel closed by a click on the icon: the icon's playing look on the tray.
    ASSERT_EQ(click(icon.center()), 0);
    QImage playing = grabUntil("e2e-tray-03-playing-icon", [&](const QImage& s) {
        return programtest::darkPixels(s, QRect(0, icon.bottom() + 2, 800, 600)) == 0 &&
               endChangedPixels(s, start, icon) > 20;
    });
    const QRect playingIcon = iconIn(playing);
    EXPECT_NEAR(playingIcon.width(), playingIcon.height(), 3) << "still square while playing";
    EXPECT_GT(endChangedPixels(playing, start, icon), 20) << "the icon shows the playing state";
    playing.copy(QRect(800 - 60, 0, 60, 30)).scaled(240, 120).save(uitest::screenshotDir() + "/e2e-tray-icon.png");

    // The tooltip: a box with the station's name appears by the icon the pointer rests on.
    ASSERT_EQ(xdotool("mousemove 300 300"), 0);
    ASSERT_EQ(xdotool("mousemove " + std::to_string(icon.center().x() - 2) + " " + std::to_string(icon.center().y())),
              0);
    ASSERT_EQ(xdotool("mousemove " + std::to_string(icon.center().x()) + " " + std::to_string(icon.center().y())), 0);
    const QRect nearIcon(400, icon.bottom() + 1, 400, 80);
    QImage tip = grabUntil("e2e-tray-04-tooltip", [&](const QImage& s) {
        return endChangedPixels(s, playing, nearIcon) > 200;
    });
    QRect tipBox;
    for (int y = nearIcon.top(); y <= nearIcon.bottom(); ++y)
        for (int x = nearIcon.left(); x <= nearIcon.right(); ++x)
            if (tip.pixel(x, y) != playing.pixel(x, y)) tipBox |= QRect(x, y, 1, 1);
    EXPECT_GT(tipBox.width(), 40) << "a tooltip wide enough for \"Rock FM\"";
    tip.copy(nearIcon.united(icon)).save(uitest::screenshotDir() + "/e2e-tray-tooltip.png");

    kill(quorvel->pid(), SIGTERM);
    const int status = quorvel->waitFor(60s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);
}

// Every service the program asks at start (catalogue refresh and countries, ad settings, device
// registration and upload, the cross-promotion ping, charts, podcasts) answers with one hostile
// shape after another: nesting 10,000 and 100,000 deep, 16 MiB of empty objects (16 KiB gzipped
// on the wire). The program reads each, keeps running, and ends with status 0 on SIGTERM.
TEST_F(ProgramEndToEnd, EveryServiceAnsweringHostileShapesLeavesTheProgramRunning) {
    const char* const paths[] = {"/api/v1/pelmar/radios/",          "/api/v1/pelmar/countries/",
                                 kAdSettingsPath,                   "/api/v1/pelmar/register_device/",
                                 "/api/v1/pelmar/statistics/",      "/tap/tap.php",
                                 "/api/v1/tops/trending_songs/",    "/api/getPodcasts.json"};
    for (const auto& shape : testsupport::hostileShapes(R"({"objects": {"radios": [)", "]}}")) {
        SCOPED_TRACE(shape.name);
        ASSERT_NO_FATAL_FAILURE(makeRefreshDue());
        for (const char* answerPath : paths) {
            testsupport::FakeServices::Answer hostile;
            hostile.body = shape.text;
            services.setAnswer(answerPath, hostile);
        }
        const auto pings = services.requestCount("/tap/tap.php");
        const auto refreshes = services.requestCount("/api/v1/pelmar/radios/");
        const auto registrations = services.requestCount("/api/v1/pelmar/register_device/");
        auto quorvel = startProgram(false, programEnv());
        ASSERT_TRUE(programtest::waitForText(log, "status item shown (window)", 60s)) << testsupport::readFile(log);
        // The start's ping and the first upload's device registration; then the item closed and
        // opened again, whose possible-session step asks for the catalogue refresh.
        auto counts = [&] {
            return "pings " + std::to_string(services.requestCount("/tap/tap.php") - pings) + ", refreshes " +
                   std::to_string(services.requestCount("/api/v1/pelmar/radios/") - refreshes) + ", registrations " +
                   std::to_string(services.requestCount("/api/v1/pelmar/register_device/") - registrations);
        };
        EXPECT_TRUE(uitest::waitUntil(
            [&] {
                return services.requestCount("/tap/tap.php") > pings &&
                       services.requestCount("/api/v1/pelmar/register_device/") > registrations;
            },
            60000))
            << counts() << testsupport::readFile(log);
        // Each click closes or opens the panel; an opening asks for the refresh. The request may
        // wait behind the reading of a hostile answer, which takes a sanitizer build on a loaded
        // machine many seconds.
        const auto refreshAsked = [&] { return services.requestCount("/api/v1/pelmar/radios/") > refreshes; };
        for (int i = 0; i < 20 && !refreshAsked(); ++i) {
            ASSERT_EQ(click(kEndItem), 0);
            uitest::waitUntil(refreshAsked, 500);
        }
        EXPECT_TRUE(uitest::waitUntil(refreshAsked, 60000)) << counts() << testsupport::readFile(log);
        // What came was read and refused, and the program goes on.
        EXPECT_TRUE(programtest::waitForText(log, "refused", 30s)) << testsupport::readFile(log);
        ASSERT_NO_FATAL_FAILURE(expectRunningAndEndedBySigterm(*quorvel));
    }
}

// A program with no service configured (the default), whose station is played and then stopped
// by the end of the program, asks no service and looks up no name: the resolver sees only the
// stream's numeric address.
TEST_F(ProgramEndToEnd, AnUnconfiguredProgramAsksNoServiceAndLooksUpNoName) {
    if (testsupport::kAddressSanitizer || testsupport::kThreadSanitizer)
        GTEST_SKIP() << "the sanitizer's runtime must come first: no resolver log is preloaded";
    ASSERT_NO_FATAL_FAILURE(makeRefreshDue());
    const std::string lookups = dir.file("lookups.txt");
    auto env = programEnv();
    env.push_back(std::string("LD_PRELOAD=") + QUORVEL_RESOLVER_LOG_LIBRARY);
    env.push_back("QUORVEL_RESOLVER_LOG=" + lookups);
    // The first-run window over the small panel (no ads without a service); "later" plays the
    // first row and with it the possible-session step that asks for a catalogue refresh when one
    // is due.
    std::unique_ptr<programtest::Child> quorvel;
    ASSERT_NO_FATAL_FAILURE(startUnconfiguredAndPlayTheFirstRow(env, "unconfigured-first-run", quorvel));
    ASSERT_TRUE(uitest::waitUntil([&] { return toneServer.requestCount("/rock.mp3") > 0; }, 30000))
        << "the first row was not played" << testsupport::readFile(log);
    // Without a host the refresh is not asked for, and the usage events have no engine to send
    // with at all.
    EXPECT_TRUE(programtest::waitForText(log, "no catalogue host configured; the catalogue is not refreshed", 30s))
        << testsupport::readFile(log);
    ASSERT_NO_FATAL_FAILURE(expectRunningAndEndedBySigterm(*quorvel));
    EXPECT_TRUE(services.requests().empty()) << services.requests().size() << " service requests";
    std::istringstream names(testsupport::readFile(lookups));
    for (std::string name; std::getline(names, name);)
        EXPECT_TRUE(name == "127.0.0.1" || name == "localhost" || name == "::1") << "looked up " << name;
    EXPECT_EQ(testsupport::readFile(log).find("Could not resolve host"), std::string::npos) << testsupport::readFile(log);
}

// FFmpeg is loaded with the first stream: a program whose FFmpeg cannot be loaded (a broken
// installation) starts, and playing a station fails with the loader's reason, shown as the
// ordinary error, while the program goes on and ends normally.
TEST_F(ProgramEndToEnd, AStationPlayedWithoutLoadableCodecsFailsAndTheProgramGoesOn) {
    const std::string broken = dir.file("broken-libraries");
    std::filesystem::create_directories(broken);
    std::ofstream(broken + "/libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)) << "not a library";
    auto env = programEnv();
    env.push_back("LD_LIBRARY_PATH=" + broken);
    std::unique_ptr<programtest::Child> quorvel;
    ASSERT_NO_FATAL_FAILURE(startUnconfiguredAndPlayTheFirstRow(env, "broken-codecs-first-run", quorvel));
    EXPECT_TRUE(programtest::waitForText(log, "FFmpeg cannot be loaded, no stream can be played: " + broken, 30s))
        << testsupport::readFile(log);
    // The item widens to the error text beside its icon (the screen's root is white).
    const QRect itemText(600, 0, 150, 22);
    auto drawn = [&](const QImage& s) {
        int count = 0;
        for (int y = itemText.top(); y <= itemText.bottom(); ++y)
            for (int x = itemText.left(); x <= itemText.right(); ++x) count += s.pixel(x, y) != qRgb(255, 255, 255);
        return count;
    };
    QImage failed = grabUntil("broken-codecs-error", [&](const QImage& s) { return drawn(s) > 1000; });
    EXPECT_GT(drawn(failed), 1000) << "no error text in the item";
    ASSERT_NO_FATAL_FAILURE(expectRunningAndEndedBySigterm(*quorvel));
}

namespace {

// The ids of the program's windows with this title (xdotool's search), visible ones only.
std::vector<std::string> windowsNamed(const std::string& display, const std::string& title) {
    std::istringstream ids(testsupport::capture(display + " xdotool search --onlyvisible --name " +
                                                testsupport::shellQuote("^" + title + "$") + " 2>/dev/null"));
    std::vector<std::string> found;
    for (std::string id; std::getline(ids, id);)
        if (!id.empty()) found.push_back(id);
    return found;
}

// A window's frame on the screen.
QRect windowFrame(const std::string& display, const std::string& id) {
    std::istringstream shell(testsupport::capture(display + " xdotool getwindowgeometry --shell " + id));
    std::map<std::string, int> values;
    for (std::string line; std::getline(shell, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
}

}  // namespace

class ProgramWithReadOnlyFolders : public ProgramEndToEnd {
protected:
    void SetUp() override {
        ProgramEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (auto why = testsupport::PrivateMounts::whyNotAvailable(dir); !why.empty()) GTEST_SKIP() << why;
        // No service: no ads and no refresh, the small panel with its first-run window.
        std::ofstream(serviceFile, std::ios::trunc) << nlohmann::json::object().dump();
        releaseRock = true;
    }

    std::unique_ptr<programtest::Child> startUnder(const testsupport::PrivateMounts& mounts) {
        auto env = programtest::homeEnv(dir);
        env.push_back(display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        for (const auto& e : programEnv()) env.push_back(e);
        return std::make_unique<programtest::Child>(mounts.command({QUORVEL_PROGRAM}), env, log);
    }

    // Clicks the OK button of the message window (the last button, at its lower right).
    void clickOk(const std::string& id) {
        const QRect frame = windowFrame(display, id);
        ASSERT_FALSE(frame.isEmpty()) << "no frame for window " << id;
        ASSERT_EQ(click(QPoint(frame.right() - 50, frame.bottom() - 24)), 0);
    }

    std::filesystem::path dataFolder() const { return dir.path() / "XDG_DATA_HOME" / "PelmarOSX"; }
    std::filesystem::path configFolder() const { return dir.path() / "XDG_CONFIG_HOME" / "quorvel"; }
};

// The data folder and the preferences folder on a read-only mount (as after file-system errors):
// the program starts, tells the user once, in one window naming both folders, and plays a station
// from the catalogue it has.
TEST_F(ProgramWithReadOnlyFolders, StartsPlaysAndSaysOnceWhichFoldersCannotBeWritten) {
    testsupport::SinkCapture sinkA(testsupport::PulseDaemon::kSinkA);
    testsupport::PrivateMounts mounts;
    mounts.readOnly = {dataFolder(), configFolder()};
    auto quorvel = startUnder(mounts);
    ASSERT_TRUE(uitest::waitUntil(
        [&] {
            return !quorvel->running() ||
                   testsupport::readFile(log).find("status item shown (window)") != std::string::npos;
        },
        60000));
    ASSERT_TRUE(quorvel->running()) << "the program ended at start" << testsupport::readFile(log);
    std::vector<std::string> notices;
    ASSERT_TRUE(uitest::waitUntil(
        [&] {
            notices = windowsNamed(display, "Quorvel cannot save");
            return !notices.empty();
        },
        30000))
        << "no message window" << testsupport::readFile(log);
    EXPECT_TRUE(
        programtest::waitForText(log, "cannot save in " + dataFolder().string() + " " + configFolder().string(), 10s))
        << testsupport::readFile(log);
    QImage shown = grabUntil("read-only-01-notice-over-panel", [&](const QImage& s) {
        return programtest::darkPixels(s, panelRect(kEndSmallHeight)) > 1000;
    });
    EXPECT_GT(programtest::darkPixels(shown, panelRect(kEndSmallHeight)), 1000) << "no panel";
    // Once: a moment later there is still just the one.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(windowsNamed(display, "Quorvel cannot save").size(), 1u);

    ASSERT_NO_FATAL_FAILURE(clickOk(notices.front()));
    ASSERT_TRUE(uitest::waitUntil([&] { return windowsNamed(display, "Quorvel cannot save").empty(); }, 10000))
        << "the message window did not close";
    // The user's click on the window took the activation from the panel, which closes a moment
    // later: the item opens it again, still with its first-run window, whose "later" plays the
    // first row.
    const QImage closed = grabUntil(
        "read-only-02-notice-closed",
        [&](const QImage& s) { return programtest::darkPixels(s, panelRect(kEndSmallHeight)) < 1000; }, 15);
    if (programtest::darkPixels(closed, panelRect(kEndSmallHeight)) < 1000) {
        // A click on the item right after a close by deactivation counts as the click that closed it.
        std::this_thread::sleep_for(600ms);
        ASSERT_EQ(click(kEndItem), 0);
        const QImage again = grabUntil("read-only-03-panel-again", [&](const QImage& s) {
            return programtest::darkPixels(s, panelRect(kEndSmallHeight)) > 1000;
        });
        ASSERT_GT(programtest::darkPixels(again, panelRect(kEndSmallHeight)), 1000) << "the panel did not open";
        std::this_thread::sleep_for(500ms);  // its opening slide
    }
    const auto asked = testsupport::Clock::now();
    ASSERT_EQ(
        click(endInPanel(kEndLaterButtonLarge.x(), kEndLaterButtonLarge.y() - (kEndLargeHeight - kEndSmallHeight) / 2)),
        0);
    ASSERT_TRUE(uitest::waitUntil([&] { return toneServer.requestCount("/rock.mp3") > 0; }, 30000))
        << "the first row was not played" << testsupport::readFile(log);
    auto heard = testsupport::WaitForSoundHeard(sinkA, asked, 1000ms, 0.01, 30s);
    ASSERT_TRUE(heard) << "nothing heard" << testsupport::readFile(log);
    EXPECT_NEAR(heard->frequency, 440, 5) << "Rock FM's tone";
    grabUntil(
        "read-only-04-playing", [&](const QImage&) { return true; }, 1);
    ASSERT_NO_FATAL_FAILURE(expectRunningAndEndedBySigterm(*quorvel));
}

// A start-up error that still ends the program is shown in a window first, before the program's
// work begins, and the program ends with a failure status only once the user has closed it.
TEST_F(ProgramWithReadOnlyFolders, AStartupErrorThatEndsTheProgramIsShownFirst) {
    struct Case {
        const char* name;
        std::function<void(testsupport::PrivateMounts&)> prepare;
        std::string logged;
    };
    const auto resources = platform::Resources::directoryForExecutable(QUORVEL_PROGRAM);
    const Case cases[] = {
        {"no-shipped-database", [&](testsupport::PrivateMounts& m) { m.emptied = {resources}; },
         "the shipped catalogue database " + (resources / "PelmarOSX.sqlite").string() + " is missing"},
        {"database-opens-not-even-read-only",
         [&](testsupport::PrivateMounts& m) {
             std::ofstream(database, std::ios::trunc) << std::string(8192, 'x');
             m.readOnly = {dataFolder()};
         },
         "cannot open the catalogue database " + database},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PrivateMounts mounts;
        c.prepare(mounts);
        auto quorvel = startUnder(mounts);
        std::vector<std::string> windows;
        ASSERT_TRUE(uitest::waitUntil(
            [&] {
                windows = windowsNamed(display, "Quorvel cannot start");
                return !windows.empty() || !quorvel->running();
            },
            30000));
        ASSERT_EQ(windows.size(), 1u) << "no message window before the end" << testsupport::readFile(log);
        EXPECT_TRUE(programtest::waitForText(log, c.logged, 5s)) << testsupport::readFile(log);
        // Shown before the item, the signals' handling and the usage events exist: none of their
        // work can reach the missing catalogue under the window.
        EXPECT_EQ(testsupport::readFile(log).find("status item shown"), std::string::npos)
            << testsupport::readFile(log);
        grabUntil(
            QString("startup-error-") + c.name, [&](const QImage&) { return true; }, 1);
        // It waits for the user.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(quorvel->running()) << testsupport::readFile(log);
        ASSERT_NO_FATAL_FAILURE(clickOk(windows.front()));
        const int status = quorvel->waitFor(30s);
        ASSERT_NE(status, -1) << "still running after the window was closed";
        ASSERT_TRUE(WIFEXITED(status)) << testsupport::readFile(log);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

// What a user running the program from a terminal sees in a whole session, with a tray and
// without one: nothing, on standard output or error. The program is unconfigured (no catalogue
// host, no analytics page) and started by hand; it plays a station of an icecast mount joined in
// the middle of a frame (FFmpeg remarks on it), records it and stops the recording (its folder is
// shown by an opener that itself talks on both outputs), stops the station, opens the settings
// menu (whose devices lack controls on PulseAudio) twice, and quits: by the settings menu's Quit
// without a tray, by SIGTERM in one.
class ProgramOnATerminal : public ProgramEndToEnd, public testing::WithParamInterface<bool> {};

TEST_P(ProgramOnATerminal, AWholeSessionWritesNothing) {
    const bool inTray = GetParam();
    if (inTray && testsupport::run("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "trayer is not installed";
    testsupport::IcecastServer icecast;
    std::string whyNot;
    ASSERT_TRUE(icecast.start(&whyNot)) << whyNot;
    ASSERT_TRUE(icecast.feed("/live.mp3", 440));
    const auto fed = testsupport::Clock::now();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        char* sql = sqlite3_mprintf("UPDATE stream SET url = %Q WHERE radio = %lld;", icecast.url("/live.mp3").c_str(),
                                    static_cast<long long>(FixtureCatalogue::RockFm));
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_free(sql);
        sqlite3_close(db);
    }
    std::ofstream(dir.path() / "bin" / "xdg-open", std::ios::trunc)
        << "#!/bin/sh\necho \"$@\" >> " << testsupport::shellQuote(opened)
        << "\necho 'opener: a line on standard output'\necho 'opener: a line on standard error' >&2\n";
    std::ofstream(serviceFile, std::ios::trunc) << nlohmann::json::object().dump();
    // A catalogue refresh is due: with no host to ask, none is started.
    ASSERT_NO_FATAL_FAILURE(makeRefreshDue());
    std::unique_ptr<programtest::Child> tray;
    if (inTray) {
        tray = std::make_unique<programtest::Child>(
            std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--transparent", "false", "--SetDockType", "true"},
            std::vector<std::string>{display}, dir.file("trayer.txt"));
        ASSERT_TRUE(uitest::waitUntil([&] { return xdotool("search --classname trayer") == 0; }, 30000))
            << "the tray did not start";
    }
    // Past the mount's burst (64 kB, 4 s of its 128 kbit/s), so that a listener joins mid-frame.
    std::this_thread::sleep_until(fed + 6s);
    testsupport::SinkCapture sinkA(testsupport::PulseDaemon::kSinkA);
    auto env = programEnv();
    env.push_back("QUORVEL_DEBUG");  // unset, as a user starts it
    auto quorvel = startProgram(false, env);

    // The panel of the start (small, no ads) with its first-run window: under the item's window at
    // the corner, or under the tray's icon.
    int panelTop = kEndPanelY;
    auto panelTopIn = [&](const QImage& s) {
        if (!inTray) return kEndPanelY;
        int bottom = -1;
        for (int y = 0; y < 22; ++y)
            for (int x = 600; x < 800; ++x)
                if (s.rect().contains(x, y) && qGray(s.pixel(x, y)) < 200) bottom = std::max(bottom, y);
        return bottom < 0 ? -1 : bottom + 2;
    };
    const QImage firstRun = grabUntil(inTray ? "terminal-tray-first-run" : "terminal-first-run", [&](const QImage& s) {
        panelTop = panelTopIn(s);
        return panelTop > 0 && programtest::darkPixels(s, QRect(kEndPanelX, panelTop, 482, kEndSmallHeight)) > 1000;
    });
    ASSERT_GT(panelTop, 0) << "no icon in the tray";
    ASSERT_GT(programtest::darkPixels(firstRun, QRect(kEndPanelX, panelTop, 482, kEndSmallHeight)), 1000) << "no panel";
    auto at = [&](int x, int y) { return QPoint(kEndPanelX + x, panelTop + y); };

    // "Later" plays the first row.
    const auto asked = testsupport::Clock::now();
    ASSERT_EQ(click(at(kEndLaterButtonLarge.x(), kEndLaterButtonLarge.y() - (kEndLargeHeight - kEndSmallHeight) / 2)),
              0);
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, asked, 1000ms, 0.01, 30s)) << "the mount was not heard";

    // A recording of a few seconds, stopped: its folder is shown.
    const QPoint record = at(402, 473), play = at(363, 473);
    const auto recordPressed = testsupport::Clock::now();
    ASSERT_EQ(click(record), 0);
    ASSERT_TRUE(uitest::waitUntil([&] { return !recordings().empty(); }, 10000)) << "no recording";
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sinkA, recordPressed, 2500ms, 0.01, 30s)) << "the station stopped";
    ASSERT_EQ(click(record), 0);
    EXPECT_TRUE(programtest::waitForText(opened, "file://" + (dir.path() / "music").string(), 30s))
        << "the recordings' folder was not shown";

    // The station stopped: the sink falls silent.
    ASSERT_EQ(click(play), 0);
    const auto stopped = testsupport::Clock::now();
    ASSERT_TRUE(sinkA.waitUntilRecorded(stopped + 3s, 20s));
    EXPECT_LT(testsupport::SoundHeard(sinkA, stopped + 2s, stopped + 3s, 0.01).seconds, 0.2) << "still playing";

    // The settings menu, twice.
    const QRect belowSettings(kEndPanelX + 200, panelTop + 40, 282, 400);
    auto openSettings = [&](const QImage& before, const QString& shot) {
        EXPECT_EQ(click(at(kEndSettingsButton.x(), kEndSettingsButton.y())), 0);
        QImage menu = grabUntil(shot, [&](const QImage& s) { return endChangedPixels(s, before, belowSettings) > 5000; });
        EXPECT_GT(endChangedPixels(menu, before, belowSettings), 5000) << "no settings menu";
        return menu;
    };
    QImage before = grabUntil("terminal-stopped", [](const QImage&) { return true; }, 1);
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        const QImage menu = openSettings(before, QString("terminal-settings-menu-%1").arg(opening));
        ASSERT_EQ(xdotool("key Escape"), 0);
        before = grabUntil(QString("terminal-settings-menu-closed-%1").arg(opening),
                           [&](const QImage& s) { return endChangedPixels(s, menu, belowSettings) > 5000; });
    }

    if (inTray) {
        ASSERT_TRUE(quorvel->running());
        kill(quorvel->pid(), SIGTERM);
    } else {
        openSettings(before, "terminal-settings-menu-quit");
        ASSERT_EQ(xdotool("key Up Return"), 0);
    }
    const int status = quorvel->waitFor(60s);
    ASSERT_NE(status, -1) << "still running after the quit";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string output = testsupport::readFile(log);
    EXPECT_EQ(output, "") << "written on the terminal:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(TrayOrNot, ProgramOnATerminal, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& tray) { return tray.param ? "InATray" : "WithoutATray"; });
