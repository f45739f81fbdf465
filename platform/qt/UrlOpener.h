#pragma once

#include <QUrl>

#include <vector>

namespace platform {

// Hands an address (a web page, a mail address, a local folder) to the desktop's opener, as Qt
// would (xdg-open), with the opener's and its programs' output kept off the program's terminal;
// through Qt where there is no xdg-open. No check of the address: callers decide what may open.
bool openInDesktop(const QUrl& url);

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
