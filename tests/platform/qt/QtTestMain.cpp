// A Qt application object for the tests (offscreen), a private home and session bus.
#include "tests/support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {
// A session bus of our own, so the file reveal is tested against a known bus.
pid_t startSessionBus() {
    std::string out = testsupport::capture("dbus-daemon --session --fork --print-address=1 --print-pid=1 </dev/null 2>/dev/null");
    auto newline = out.find('\n');
    if (newline == std::string::npos) return 0;
    std::string address = out.substr(0, newline);
    pid_t pid = static_cast<pid_t>(std::atol(out.c_str() + newline + 1));
    if (address.empty() || pid <= 0) return 0;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return pid;
}
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::TempDir home("quorvel-qt-home");
    testsupport::useAsHome(home);
    pid_t bus = startSessionBus();
    int status;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        status = RUN_ALL_TESTS();
    }
    if (bus > 0) kill(bus, SIGTERM);
    return status;
}
