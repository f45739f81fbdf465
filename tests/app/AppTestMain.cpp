// The UI test harness: a Qt application (offscreen unless QT_QPA_PLATFORM says otherwise), a
// temporary home with its XDG folders, the main queue on the Qt event loop, animations at once.
#include "app/web/RNVAnalyticsPage.h"
#include "app/look/RNVFade.h"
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
    testsupport::useAsHome(home);
    int status;
    {
        RNVAnalyticsPage::prepareProcess();
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        auto loop = platform::QtRunLoop::install();
        RNVFade::setDurationScale(0);
        status = RUN_ALL_TESTS();
        platform::MainQueue::install(nullptr);
    }
    return status;
}
