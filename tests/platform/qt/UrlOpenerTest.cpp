#include "platform/qt/FileRevealer.h"
#include "platform/qt/UrlOpener.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using platform::DesktopFileRevealer;
using platform::DesktopUrlOpener;
using platform::RecordingFileRevealer;
using platform::RecordingUrlOpener;

namespace {
// Catches what the desktop would open, in place of the user's handlers: a stand-in desktop opener
// (xdg-open) first on the PATH, which talks on both of its outputs before it notes the address,
// and Qt's handlers, which nothing should reach while there is an opener.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList& schemes) : m_schemes(schemes) {
        // Qt calls the handler by its name through the meta-object system, so `handle` must remain
        // a slot.
        for (const QString& scheme : m_schemes) QDesktopServices::setUrlHandler(scheme, this, "handle");
        const std::string bin = m_dir.path().string();
        // The script appends each address on its own line, after its output. The stream is a
        // temporary, closed at the end of this statement, so the script is complete before it can
        // be run.
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"opener: $1\"\necho \"opener: $1\" >&2\nprintf '%s\\n' \"$1\" >> "
                                         << m_noted << "\n";
        // Sets the execute permission, which a newly written file does not have.
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The private directory comes first, so a search of the PATH finds this script before an
        // installed opener.
        m_env.set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    }
    ~UrlCatcher() override {
        // Qt keeps only a pointer to the handler object, so the schemes must be released before it
        // is gone.
        for (const QString& scheme : m_schemes) QDesktopServices::unsetUrlHandler(scheme);
    }
    // What the opener was given, once it has noted `count` addresses (or after 10 s).
    std::vector<QUrl> opened(std::size_t count) const {
        std::vector<QUrl> urls;
        // The opener is a separate process and may write late, hence up to 1000 tries 10 ms apart.
        // After that the incomplete list is returned, and the caller's comparison fails.
        for (int waited = 0; waited < 1000; ++waited) {
            // The whole file is read again on each try, so earlier results are dropped to avoid
            // duplicates. A file not yet written gives an empty list.
            urls.clear();
            std::ifstream noted(m_noted);
            for (std::string line; std::getline(noted, line);) urls.emplace_back(QString::fromStdString(line));
            if (urls.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return urls;
    }
    std::vector<QUrl> handledByQt;

public slots:
    void handle(const QUrl& url) { handledByQt.push_back(url); }

private:
    QStringList m_schemes;
    // Must be declared before `m_noted`, whose initial value is a path inside this directory.
    testsupport::TempDir m_dir{"opener"};
    std::string m_noted = m_dir.file("noted.txt");
    EnvGuard m_env;
};

// A file manager on the private session bus that records ShowItems calls.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;
    // Tells one call with two files from two calls with one file each, which `shown` alone cannot,
    // as it gathers all of them.
    int calls = 0;

public slots:
    // Exported on the bus under this very name, so the name and the argument types are part of the
    // D-Bus interface.
    void ShowItems(const QStringList& uris, const QString& id) {
        shown << uris;
        startupId = id;
        ++calls;
    }
};
}  // namespace

TEST(UrlOpener, OnlyWebAndMailAddressesAreOpened) {
    // Beyond plain schemes, the cases cover a scheme in capitals, a bare path, and allowed schemes
    // with nothing after them, which must be refused.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://example.org/a?b=c", true},
        {"https://example.org/", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:someone@example.org?subject=Hi", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"smb://host/share", false},
        {"/usr/bin/xterm", false},
        {"x-scheme-handler:evil", false},
        {"http://", false},
        {"mailto:", false},
        {"", false},
    };
    // The forbidden schemes are caught as well, so one opened by mistake would be recorded here
    // and not reach a real handler.
    UrlCatcher catcher({"http", "https", "mailto", "file", "javascript", "ftp", "smb", "x-scheme-handler"});
    DesktopUrlOpener desktop;
    RecordingUrlOpener recording;
    std::vector<QUrl> expected;
    // The opener's talk must not reach the program's own outputs.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(desktop.open(url), c.allowed) << c.url;
        EXPECT_EQ(recording.open(url), c.allowed) << c.url;
        // The list grows over the cases, so each round also checks that a refused address added
        // nothing to the earlier ones.
        if (c.allowed) expected.push_back(url);
        EXPECT_EQ(catcher.opened(expected.size()), expected) << c.url;
        EXPECT_EQ(recording.opened, expected) << c.url;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(catcher.handledByQt.empty());
}

TEST(FileRevealer, ShowsTheFileThroughTheFileManagerOnTheSessionBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus (dbus-daemon missing)";
    testsupport::TempDir dir("reveal");
    QString file = QString::fromStdString(dir.file("song one.mp3"));
    // Creates an empty file, closed again at once; a path that does not exist would be refused.
    QFile(file).open(QIODevice::WriteOnly);

    FakeFileManager manager;
    // The object is registered before the service name, so that whoever finds the name also finds
    // the object.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    UrlCatcher catcher({"file"});
    DesktopFileRevealer revealer;
    EXPECT_TRUE(revealer.reveal(file));
    // The name has to be given up, or the test that expects no file manager would still find one.
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");

    EXPECT_EQ(revealer.lastMeans(), DesktopFileRevealer::Means::FileManager);
    // The file manager gets an encoded URI, in which the space of "song one.mp3" is written as
    // %20.
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    // Asking for 0 addresses reads the notes once without waiting; nothing should have gone to the
    // opener.
    EXPECT_TRUE(catcher.opened(0).empty());
}

// The files of several recordings are selected together, in one window; missing ones are left out.
TEST(FileRevealer, SeveralFilesGoToTheFileManagerInOneCall) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus (dbus-daemon missing)";
    testsupport::TempDir dir("reveal");
    const QString first = QString::fromStdString(dir.file("First Song - 1.mp3"));
    // The percent sign has to be encoded itself, giving "Second%20100%25%20Song.mp3".
    const QString second = QString::fromStdString(dir.file("Second 100% Song.mp3"));
    QFile(first).open(QIODevice::WriteOnly);
    QFile(second).open(QIODevice::WriteOnly);

    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    UrlCatcher catcher({"file"});
    DesktopFileRevealer revealer;
    // The missing file stands in the middle, so the others must also keep their order.
    EXPECT_TRUE(revealer.reveal(QStringList{first, QString::fromStdString(dir.file("gone.mp3")), second}));
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");

    EXPECT_EQ(manager.calls, 1);
    EXPECT_EQ(manager.shown, (QStringList{QUrl::fromLocalFile(first).toString(QUrl::FullyEncoded),
                                          QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded)}));
    EXPECT_TRUE(catcher.opened(0).empty());
}

TEST(FileRevealer, WithoutAFileManagerTheFolderIsOpened) {
    testsupport::TempDir dir("reveal");
    QString file = QString::fromStdString(dir.file("take.mp3"));
    QFile(file).open(QIODevice::WriteOnly);
    UrlCatcher catcher({"file"});
    DesktopFileRevealer revealer;
    // Opening the folder counts as success, although the file itself is not selected.
    EXPECT_TRUE(revealer.reveal(file));
    EXPECT_EQ(revealer.lastMeans(), DesktopFileRevealer::Means::Folder);
    const auto opened = catcher.opened(1);
    ASSERT_EQ(opened.size(), 1u);
    // Compared as directories, so a trailing slash makes no difference.
    EXPECT_EQ(QDir(opened[0].toLocalFile()), QDir(QString::fromStdString(dir.path().string())));
}

TEST(FileRevealer, RefusesMissingAndRelativePaths) {
    testsupport::TempDir dir("reveal");
    QString file = QString::fromStdString(dir.file("here.mp3"));
    QFile(file).open(QIODevice::WriteOnly);
    RecordingFileRevealer revealer;
    EXPECT_FALSE(revealer.reveal(QString::fromStdString(dir.file("missing.mp3"))));
    // Refused for being relative, even though a file of that name exists in the temporary
    // directory.
    EXPECT_FALSE(revealer.reveal("here.mp3"));
    EXPECT_FALSE(revealer.reveal(""));
    EXPECT_TRUE(revealer.reveal(file));
    ASSERT_EQ(revealer.calls.size(), 1u);
    // A single path is recorded as a list of one, and the three refusals above left no entry.
    EXPECT_EQ(revealer.calls[0], QStringList{file});
    // In a list: the usable paths only, and nothing at all when none is.
    EXPECT_FALSE(revealer.reveal(QStringList{"here.mp3", QString::fromStdString(dir.file("missing.mp3"))}));
    // One unusable path does not spoil the call; it is dropped and the rest goes on.
    EXPECT_TRUE(revealer.reveal(QStringList{"here.mp3", file}));
    ASSERT_EQ(revealer.calls.size(), 2u);
    EXPECT_EQ(revealer.calls[1], QStringList{file});
}

#include "UrlOpenerTest.moc"
