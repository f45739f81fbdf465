#pragma once

#include <QUrl>

#include <vector>

namespace platform {

// Opens addresses for the user in the desktop's handler. Only http, https and mailto addresses are
// ever handed on: an address from outside must never start a local program or open a file.
//
// Threads: the application's (GUI) thread.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False (and nothing opened) for an address that is not allowed or that the desktop refused.
    bool open(const QUrl& url);
    static bool isAllowed(const QUrl& url);

protected:
    virtual bool openAllowed(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
protected:
    bool openAllowed(const QUrl& url) override;
};

// Records what would have been opened, for tests.
class RecordingUrlOpener : public UrlOpener {
public:
    std::vector<QUrl> opened;

protected:
    bool openAllowed(const QUrl& url) override;
};

}  // namespace platform
