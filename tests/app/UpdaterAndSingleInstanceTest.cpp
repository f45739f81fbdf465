// The updater against a fixture HTTP server, and the one-copy socket between two instances.
#include "app/system/RNVSingleInstance.h"
#include "app/update/RNVSoftwareUpdater.h"
#include "platform/foundation/Log.h"
#include "platform/qt/UrlOpener.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace updatertest {

using Outcome = RNVSoftwareUpdater::Outcome;

std::optional<RNVSoftwareUpdater::Result> runCheck(RNVSoftwareUpdater& updater, bool asked) {
    std::optional<RNVSoftwareUpdater::Result> result;
    auto done = [&](const RNVSoftwareUpdater::Result& r) { result = r; };
    if (asked)
        updater.checkForUpdates(done);
    else
        updater.checkForUpdatesInBackground(done);
    uitest::waitUntil([&] { return result.has_value(); }, 30000);
    return result;
}

TEST(SoftwareUpdater, ComparesThePublishedVersionAndAtMostOpensTheReleasePage) {
    testsupport::FixtureHttpServer server;
    server.serve("/newer", "1.10.0\n");
    server.serve("/same", " 1.2 \r\n");
    server.serve("/older", "1.1.9");
    server.serve("/page", "<html>Sign in to the network</html>", "text/html");
    server.serve("/gone", "not here", "text/plain", 404);
    server.serve("/huge", std::string(100000, '1'));
    server.start();
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/version";
    const std::string release = "https://quorvel.example/releases";

    struct Case {
        const char* name;
        std::string versionUrl;
        std::string releasePage;
        Outcome outcome;
        bool pageOpened;
        size_t requests;  // to the fixture server
    };
    const Case cases[] = {
        {"newer: the release page opens", server.url("/newer"), release, Outcome::NewerAvailable, true, 1},
        {"same version (trailing zero and blanks)", server.url("/same"), release, Outcome::UpToDate, false, 1},
        {"older", server.url("/older"), release, Outcome::UpToDate, false, 1},
        {"a sign-in page in place of the text", server.url("/page"), release, Outcome::Unreachable, false, 1},
        {"404", server.url("/gone"), release, Outcome::Unreachable, false, 1},
        {"a body past the cap", server.url("/huge"), release, Outcome::Unreachable, false, 1},
        {"unreachable", refused, release, Outcome::Unreachable, false, 0},
        {"no address: the package manager", "", release, Outcome::NotConfigured, false, 0},
        {"plain http to another machine counts as none", "http://192.0.2.1/version", release, Outcome::NotConfigured,
         false, 0},
        {"a file address counts as none", "file:///etc/hostname", release, Outcome::NotConfigured, false, 0},
        {"newer, but the release page is a local file", server.url("/newer"), "file:///etc/passwd",
         Outcome::NewerAvailable, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.requests().size();
        auto opener = std::make_shared<platform::RecordingUrlOpener>();
        auto updater = RNVSoftwareUpdater::create(c.versionUrl, c.releasePage, "1.2.0", opener);
        auto result = runCheck(*updater, /*asked=*/true);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, c.outcome);
        EXPECT_EQ(result->releasePageOpened, c.pageOpened);
        EXPECT_EQ(opener->opened.size(), c.pageOpened ? 1u : 0u);
        if (c.pageOpened) { EXPECT_EQ(opener->opened[0].toString().toStdString(), c.releasePage); }
        EXPECT_EQ(server.requests().size() - before, c.requests);
        if (c.outcome == Outcome::NotConfigured) {
            EXPECT_EQ(result->message, RNVSoftwareUpdater::kPackageManagerText);
        }
        if (c.outcome == Outcome::NewerAvailable) { EXPECT_EQ(result->publishedVersion, "1.10.0"); }
    }

    // Unasked, a newer version is only reported: nothing opens.
    auto opener = std::make_shared<platform::RecordingUrlOpener>();
    auto updater = RNVSoftwareUpdater::create(server.url("/newer"), release, "1.2.0", opener);
    auto result = runCheck(*updater, /*asked=*/false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::NewerAvailable);
    EXPECT_TRUE(opener->opened.empty());
}

TEST(SoftwareUpdater, CheckAutomaticallyIsStoredAndTurningItOnChecksOnce) {
    auto first = RNVSoftwareUpdater::create("", "", "1.0", nullptr);
    first->setAutomaticallyChecksForUpdates(false);
    first->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(RNVSoftwareUpdater::create("", "", "1.0", nullptr)->automaticallyChecksForUpdates());
    first->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(RNVSoftwareUpdater::create("", "", "1.0", nullptr)->automaticallyChecksForUpdates());

    // Configured: ticking it asks the version address at once; ticking it again while on, or
    // turning it off, asks nothing.
    testsupport::FixtureHttpServer server;
    server.serve("/version", "1.0");
    server.start();
    auto opener = std::make_shared<platform::RecordingUrlOpener>();
    auto updater = RNVSoftwareUpdater::create(server.url("/version"), "", "1.0", opener);
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(uitest::waitUntil([&] { return server.requestCount("/version") == 1; }, 30000));
    updater->setAutomaticallyChecksForUpdates(true);
    updater->setAutomaticallyChecksForUpdates(false);
    uitest::waitUntil([] { return false; }, 300);
    EXPECT_EQ(server.requestCount("/version"), 1u);
    EXPECT_TRUE(opener->opened.empty());
}

TEST(SoftwareUpdater, VersionTexts) {
    EXPECT_EQ(RNVSoftwareUpdater::parseVersion("1.10.0"), (std::vector<long>{1, 10}));
    EXPECT_EQ(RNVSoftwareUpdater::parseVersion("v2"), (std::vector<long>{2}));
    for (const char* bad : {"", "1..2", "1.2-beta", "1.2.", ".1", "1,2", "0x10", "1.2 3", "9999999999"})
        EXPECT_FALSE(RNVSoftwareUpdater::parseVersion(bad)) << bad;
}

using Listen = RNVSingleInstance::Listen;

class SingleInstanceTest : public ::testing::Test {
protected:
    // A socket bound at the path and not listening: a copy between its bind and its listen, or,
    // once closed, the file a killed copy leaves.
    int bindOnly() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string file = path.toStdString();
        if (fd < 0 || file.size() >= sizeof(address.sun_path)) return -1;
        std::copy(file.begin(), file.end(), address.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    testsupport::TempDir dir{"single-instance"};
    QString path = QString::fromStdString(dir.file("quorvel.socket"));
};

TEST_F(SingleInstanceTest, ALaterCopyReachesTheFirstAndMayAskForThePanel) {
    RNVSingleInstance later(path);
    EXPECT_FALSE(later.askRunningCopy(true)) << "nobody runs yet";

    RNVSingleInstance first(path);
    int panelRequests = 0;
    ASSERT_EQ(first.listen([&] { ++panelRequests; }), Listen::Listening);

    RNVSingleInstance second(path);
    EXPECT_EQ(second.listen([] {}), Listen::AnotherCopy) << "only one copy listens";
    EXPECT_TRUE(first.isListening());

    // The check runs before the first copy's loop turns: the answer must not need it.
    EXPECT_TRUE(later.askRunningCopy(true));
    ASSERT_TRUE(uitest::waitUntil([&] { return panelRequests == 1; }));
    EXPECT_TRUE(later.askRunningCopy(false));  // at login: no panel
    uitest::spin(200);
    EXPECT_EQ(panelRequests, 1);

    // Anything else on the socket opens nothing.
    for (const char* text : {"open-panel", "OPEN-PANEL\n", "open-panel\nopen-panel\n"}) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(text);
        socket.waitForBytesWritten(2000);
        uitest::spin(100);
    }
    EXPECT_TRUE(uitest::waitUntil([&] { return panelRequests >= 2; }));
    uitest::spin(200);
    EXPECT_EQ(panelRequests, 2) << "only the one exact line of the last message counts";
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedCopyIsTakenOver) {
    // A bound socket file nobody listens on, as a killed copy leaves it.
    const int fd = bindOnly();
    ASSERT_GE(fd, 0);
    ::close(fd);

    RNVSingleInstance later(path);
    EXPECT_FALSE(later.askRunningCopy(true));
    RNVSingleInstance first(path);
    int panelRequests = 0;
    ASSERT_EQ(first.listen([&] { ++panelRequests; }), Listen::Listening);
    EXPECT_TRUE(later.askRunningCopy(true));
    EXPECT_TRUE(uitest::waitUntil([&] { return panelRequests == 1; }));
}

// Copies started together that all find a dead copy's socket: the lock settles the one that runs,
// in one step, however their removals and binds interleave; so does the folder's lock where the
// lock file cannot be opened. Each copy is an instance of its own on a thread of its own (the lock
// is per open file, as it is between processes).
TEST_F(SingleInstanceTest, CopiesThatFindTheSameDeadSocketLeaveOneOwner) {
    constexpr int kCopies = 8;
    constexpr int kRounds = 20;
    const std::filesystem::path lockFile = RNVSingleInstance::lockPathFor(path).toStdString();
    struct Case {
        const char* name;
        bool folderInPlaceOfTheLock;
    };
    for (const Case c : {Case{"the lock file", false}, Case{"a folder in place of the lock file", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(lockFile);
        if (c.folderInPlaceOfTheLock) std::filesystem::create_directory(lockFile);
        platform::Log::Capture log;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            const int dead = bindOnly();
            ASSERT_GE(dead, 0);
            ::close(dead);
            std::latch ready(kCopies + 1), decided(kCopies), done(1);
            std::vector<Listen> results(kCopies, Listen::Unavailable);
            std::vector<std::unique_ptr<QThread>> copies;
            for (int i = 0; i < kCopies; ++i) {
                copies.emplace_back(QThread::create([&, i] {
                    RNVSingleInstance copy(path);
                    ready.arrive_and_wait();
                    results[i] = copy.listen([] {});
                    decided.count_down();
                    done.wait();  // the owner keeps its place until all are counted
                }));
                copies.back()->start();
            }
            ready.arrive_and_wait();
            decided.wait();
            EXPECT_EQ(std::count(results.begin(), results.end(), Listen::Listening), 1);
            EXPECT_EQ(std::count(results.begin(), results.end(), Listen::AnotherCopy), kCopies - 1);
            // The one socket at the path is the owner's: it answers.
            RNVSingleInstance asking(path);
            EXPECT_TRUE(asking.askRunningCopy(false));
            done.count_down();
            for (auto& copy : copies) copy->wait();
            EXPECT_FALSE(QFile::exists(path)) << "the owner's socket goes with it";
        }
        EXPECT_EQ(log.lines().size(), c.folderInPlaceOfTheLock ? size_t{kCopies * kRounds} : 0u) << log.text();
    }
}

// A lock file that cannot be opened: each copy says once what to do about it, and one copy still
// runs, reached by later ones as before; also by one that finds the lock file usable again once
// the user has done so.
TEST_F(SingleInstanceTest, ALockFileThatCannotBeOpenedIsToldAndOneCopyStillRuns) {
    const QString lockPath = RNVSingleInstance::lockPathFor(path);
    const std::filesystem::path lockFile = lockPath.toStdString();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"a folder in its place", [&] { std::filesystem::create_directory(lockFile); }, "Is a directory"},
        {"a link in its place", [&] { std::filesystem::create_symlink(dir.file("elsewhere"), lockFile); },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(lockFile);
        c.prepare();
        platform::Log::Capture log;
        RNVSingleInstance first(path);
        int panelRequests = 0;
        ASSERT_EQ(first.listen([&] { ++panelRequests; }), Listen::Listening);
        const std::vector<std::string> told = log.lines();
        ASSERT_EQ(told.size(), 1u) << log.text();
        EXPECT_EQ(told[0], "quorvel: cannot use the lock file " + lockFile.string() +
                               ", which keeps quorvel to one copy: " + c.reason + "; remove it");

        {
            RNVSingleInstance second(path);
            EXPECT_EQ(second.listen([] {}), Listen::AnotherCopy);
            EXPECT_EQ(log.lines().size(), 2u) << "the second copy says it too";
            EXPECT_TRUE(second.askRunningCopy(true));
            EXPECT_TRUE(uitest::waitUntil([&] { return panelRequests == 1; }));
        }

        // Done as told while the first runs.
        std::filesystem::remove(lockFile);
        RNVSingleInstance third(path);
        EXPECT_EQ(third.listen([] {}), Listen::AnotherCopy) << "the first copy still runs";
        EXPECT_TRUE(third.askRunningCopy(true));
        EXPECT_TRUE(uitest::waitUntil([&] { return panelRequests == 2; }));
        EXPECT_EQ(log.lines().size(), 2u) << log.text();
        EXPECT_TRUE(first.isListening());
    }
}

// A copy that holds the lock and does not listen yet (between the two, or slowed down): a later
// copy leaves the socket file alone and ends, and its ask reaches the owner once it listens.
TEST_F(SingleInstanceTest, TheOwnerKeepsItsPlaceBeforeItListensAndItsAskWaitsForIt) {
    const int dead = bindOnly();
    ASSERT_GE(dead, 0);
    ::close(dead);
    const QByteArray lockFile = QFile::encodeName(RNVSingleInstance::lockPathFor(path));
    const int lock = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(path.toStdString().c_str(), &before), 0);

    RNVSingleInstance later(path);
    EXPECT_EQ(later.listen([] {}), Listen::AnotherCopy);
    EXPECT_FALSE(later.isListening());
    struct stat after {};
    ASSERT_EQ(::lstat(path.toStdString().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file is the owner's to replace";

    int owner = -1;
    std::thread listensLater([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::unlink(path.toStdString().c_str());
        owner = bindOnly();
        if (owner >= 0) ::listen(owner, 8);
    });
    EXPECT_TRUE(later.askRunningCopy(true));
    listensLater.join();
    ASSERT_GE(owner, 0);
    const int peer = ::accept(owner, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char line[32] = {};
    EXPECT_GT(::recv(peer, line, sizeof(line) - 1, MSG_WAITALL), 0);
    EXPECT_STREQ(line, RNVSingleInstance::kOpenPanelMessage);
    ::close(peer);
    ::close(owner);
    ::close(lock);
}

// A copy of a build that takes no lock, listening with its queue full (its loop stuck while asks
// pile up), is still a running copy: a later one ends rather than take its socket.
TEST_F(SingleInstanceTest, ACopyTooBusyToTakeTheCallKeepsItsPlace) {
    const int busy = bindOnly();
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::listen(busy, 0), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string file = path.toStdString();
        std::copy(file.begin(), file.end(), address.sun_path);
        const bool queued = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        waiting.push_back(fd);
        if (!queued) break;
    }
    RNVSingleInstance later(path);
    EXPECT_TRUE(later.askRunningCopy(true));
    later.listen([] {});
    EXPECT_FALSE(later.isListening());
    struct stat info {};
    ASSERT_EQ(::stat(path.toStdString().c_str(), &info), 0) << "the busy copy's socket stays";
    for (int fd : waiting) ::close(fd);
    ::close(busy);
}

TEST_F(SingleInstanceTest, CopiesBuiltOnQtsLocalSocketsAndPlainOnesUnderstandEachOther) {
    // A running copy of an older build listens with QLocalServer.
    {
        QLocalServer older;
        ASSERT_TRUE(older.listen(path));
        RNVSingleInstance newer(path);
        EXPECT_TRUE(newer.askRunningCopy(true));
        ASSERT_TRUE(uitest::waitUntil([&] { return older.hasPendingConnections(); }));
        QLocalSocket* peer = older.nextPendingConnection();
        ASSERT_TRUE(uitest::waitUntil([&] { return peer->canReadLine(); }));
        EXPECT_EQ(peer->readLine(), QByteArray(RNVSingleInstance::kOpenPanelMessage));
        EXPECT_EQ(newer.listen([] {}), Listen::AnotherCopy) << "the older copy keeps its place";
        EXPECT_TRUE(older.isListening());
    }

    // The socket is the owner's alone from the moment it exists, and goes when its copy ends.
    {
        RNVSingleInstance first(path);
        ASSERT_EQ(first.listen([] {}), Listen::Listening);
        struct stat info {};
        ASSERT_EQ(::stat(path.toStdString().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(RNVSingleInstance::lockPathFor(path)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u);
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(RNVSingleInstance::lockPathFor(path))) << "the lock file is never removed";
}

TEST(SingleInstance, WithoutARuntimeFolderNothingIsMadeInTheSharedTemporaryFolder) {
    EnvGuard env;
    env.unset("XDG_RUNTIME_DIR");
    // Qt's own fallback may find or make one; when it cannot, the copies do not meet.
    const QString path = RNVSingleInstance::defaultSocketPath();
    if (!path.isEmpty()) {
        EXPECT_FALSE(path.startsWith(QDir::tempPath() + "/quorvel")) << path.toStdString();
    }
    RNVSingleInstance none{QString()};
    EXPECT_FALSE(none.askRunningCopy(true));
    EXPECT_EQ(none.listen([] {}), Listen::Unavailable);
}

}  // namespace updatertest
