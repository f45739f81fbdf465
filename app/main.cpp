#include "app/QuorvelApplication.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/qt/QtRunLoop.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv) {
    // A closed peer must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    auto loop = platform::QtRunLoop::install();

    int status = 0;
    {
        QuorvelApplication quorvel;
        quorvel.start();
        status = QApplication::exec();
    }
    platform::MainQueue::install(nullptr);
    return status;
}
