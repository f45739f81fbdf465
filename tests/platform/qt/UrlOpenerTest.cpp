#include "platform/qt/FileRevealer.h"
#include "platform/qt/UrlOpener.h"
#include "tests/support/TempDir.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

using platform::DesktopFileRevealer;
using platform::DesktopUrlOpener;
using platform::RecordingFileRevealer;
using platform::RecordingUrlOpener;

namespace {
// Catches what the desktop would open, in place of the user's handlers.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList& schemes) : m_schemes(schemes) {
        for (const QString& scheme : m_schemes) QDesktopServices::setUrlHandler(scheme, this, "handle");
    }
    ~UrlCatcher() override {
        for (const QString& scheme : m_schemes) QDesktopServices::unsetUrlHandler(scheme);
    }
    std::vector<QUrl> urls;

public slots:
    void handle(const QUrl& url) { urls.push_back(url); }

private:
    QStringList m_schemes;
};

// A file manager on the private session bus that records ShowItems calls.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;
    int calls = 0;

public slots:
    void ShowItems(const QStringList& uris, const QString& id) {
        shown << uris;
        startupId = id;
        ++calls;
    }
};
}  // namespace

TEST(UrlOpener, OnlyWebAndMailAddressesAreOpened) {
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
    UrlCatcher catcher({"http", "https", "mailto", "file", "javascript", "ftp", "smb", "x-scheme-handler"});
    DesktopUrlOpener desktop;
    RecordingUrlOpener recording;
    std::size_t expectedOpened = 0;
    for (const auto& c : cases) {
        QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(desktop.open(url), c.allowed) << c.url;
        EXPECT_EQ(recording.open(url), c.allowed) << c.url;
        if (c.allowed) ++expectedOpened;
        EXPECT_EQ(catcher.urls.size(), expectedOpened) << c.url;
        EXPECT_EQ(recording.opened.size(), expectedOpened) << c.url;
    }
}

TEST(FileRevealer, ShowsTheFileThroughTheFileManagerOnTheSessionBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus (dbus-daemon missing)";
    testsupport::TempDir dir("reveal");
    QString file = QString::fromStdString(dir.file("song one.mp3"));
    QFile(file).open(QIODevice::WriteOnly);

    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    UrlCatcher catcher({"file"});
    DesktopFileRevealer revealer;
    EXPECT_TRUE(revealer.reveal(file));
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");

    EXPECT_EQ(revealer.lastMeans(), DesktopFileRevealer::Means::FileManager);
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(catcher.urls.empty());
}

// The files of several recordings are selected together, in one window; missing ones are left out.
TEST(FileRevealer, SeveralFilesGoToTheFileManagerInOneCall) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus (dbus-daemon missing)";
    testsupport::TempDir dir("reveal");
    const QString first = QString::fromStdString(dir.file("First Song - 1.mp3"));
    const QString second = QString::fromStdString(dir.file("Second 100% Song.mp3"));
    QFile(first).open(QIODevice::WriteOnly);
    QFile(second).open(QIODevice::WriteOnly);

    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    UrlCatcher catcher({"file"});
    DesktopFileRevealer revealer;
    EXPECT_TRUE(revealer.reveal(QStringList{first, QString::fromStdString(dir.file("gone.mp3")), second}));
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");

    EXPECT_EQ(manager.calls, 1);
    EXPECT_EQ(manager.shown, (QStringList{QUrl::fromLocalFile(first).toString(QUrl::FullyEncoded),
                                          QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded)}));
    EXPECT_TRUE(catcher.urls.empty());
}

TEST(FileRevealer, WithoutAFileManagerTheFolderIsOpened) {
    testsupport::TempDir dir("reveal");
    QString file = QString::fromStdString(dir.file("take.mp3"));
    QFile(file).open(QIODevice::WriteOnly);
    UrlCatcher catcher({"file"});
    DesktopFileRevealer revealer;
    EXPECT_TRUE(revealer.reveal(file));
    EXPECT_EQ(revealer.lastMeans(), DesktopFileRevealer::Means::Folder);
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(QDir(catcher.urls[0].toLocalFile()), QDir(QString::fromStdString(dir.path().string())));
}

TEST(FileRevealer, RefusesMissingAndRelativePaths) {
    testsupport::TempDir dir("reveal");
    QString file = QString::fromStdString(dir.file("here.mp3"));
    QFile(file).open(QIODevice::WriteOnly);
    RecordingFileRevealer revealer;
    EXPECT_FALSE(revealer.reveal(QString::fromStdString(dir.file("missing.mp3"))));
    EXPECT_FALSE(revealer.reveal("here.mp3"));
    EXPECT_FALSE(revealer.reveal(""));
    EXPECT_TRUE(revealer.reveal(file));
    ASSERT_EQ(revealer.calls.size(), 1u);
    EXPECT_EQ(revealer.calls[0], QStringList{file});
    // In a list: the usable paths only, and nothing at all when none is.
    EXPECT_FALSE(revealer.reveal(QStringList{"here.mp3", QString::fromStdString(dir.file("missing.mp3"))}));
    EXPECT_TRUE(revealer.reveal(QStringList{"here.mp3", file}));
    ASSERT_EQ(revealer.calls.size(), 2u);
    EXPECT_EQ(revealer.calls[1], QStringList{file});
}

#include "UrlOpenerTest.moc"
