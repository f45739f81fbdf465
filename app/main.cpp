#include "app/QuorvelApplication.h"
#include "app/RNVAppDelegate.h"
#include "app/RNVSystemAppPlatform.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/qt/QtRunLoop.h"

#include <QApplication>

#include <csignal>
#include <cstring>

int main(int argc, char** argv) {
    // A closed peer must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    bool atLogin = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], RNVSystemAppPlatform::kAtLoginArgument) == 0) atLogin = true;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    auto loop = platform::QtRunLoop::install();

    int status = 0;
    {
        RNVAppDelegate::registerDefaults();
        auto platform = std::make_shared<RNVSystemAppPlatform>(atLogin);
        auto delegate = RNVAppDelegate::create(platform);
        if (delegate->awakeFromNib()) {
            delegate->applicationDidFinishLaunching();
            status = QApplication::exec();
            // Whatever ended the loop, the shut-down has run once.
            delegate->applicationShouldTerminate();
        }
    }
    platform::MainQueue::install(nullptr);
    return status;
}
