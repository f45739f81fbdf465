#include "platform/qt/ScreenSize.h"
#include "platform/system/DeviceInfo.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

// While it lives, the device facts carry the primary screen's size, read on any thread; after it,
// they fall back to nothing known (0 x 0).
TEST(ScreenSize, GivesThePrimaryScreenToTheDeviceFactsWhileItLives) {
    const QSize frame = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_FALSE(frame.isEmpty());
    const std::pair<double, double> expected{frame.width(), frame.height()};
    {
        platform::ScreenSize screenSize;
        EXPECT_EQ(screenSize.size(), expected);
        std::pair<double, double> seen;
        std::thread reader([&] { seen = platform::DeviceInfo::screenSize(); });
        reader.join();
        EXPECT_EQ(seen, expected);
    }
    EXPECT_EQ(platform::DeviceInfo::screenSize(), (std::pair<double, double>{0, 0}));
}
