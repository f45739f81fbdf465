// The library's window and facade tests: the program's part played by the test, a Qt application
// on the offscreen platform with the main queue on its event loop.
#include "platform/dispatch/MainQueue.h"
#include "platform/qt/QtRunLoop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        auto loop = platform::QtRunLoop::install();
        status = RUN_ALL_TESTS();
        platform::MainQueue::install(nullptr);
    }
    return status;
}
