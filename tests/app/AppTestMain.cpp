// The UI test harness: a Qt application (offscreen unless QT_QPA_PLATFORM says otherwise), a
// temporary home with its XDG folders, the main queue on the Qt event loop, animations at once.
#include "app/RNVFade.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/qt/QtRunLoop.h"
#include "tests/support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::TempDir home("quorvel-ui-home");
    setenv("HOME", home.path().c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        auto dir = home.path() / name;
        std::filesystem::create_directories(dir);
        chmod(dir.c_str(), 0700);
        setenv(name, dir.c_str(), 1);
    }
    int status;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        auto loop = platform::QtRunLoop::install();
        RNVFade::setDurationScale(0);
        status = RUN_ALL_TESTS();
        platform::MainQueue::install(nullptr);
    }
    return status;
}
