/*
 * Copies the primary screen's size into a mutex-guarded block on each screen or geometry change,
 * and installs a provider that reads only this copy. follow() moves the geometry connection to the
 * new screen and then calls update().
 */
#include "platform/qt/ScreenSize.h"

#include "platform/system/DeviceInfo.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform {

ScreenSize::ScreenSize() {
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &ScreenSize::follow);
    follow(QGuiApplication::primaryScreen());
    // The provider holds the block weakly, so a call that comes after this object is gone finds
    // nothing and returns 0 by 0.
    std::weak_ptr<Shared> weak = m_shared;
    DeviceInfo::setScreenSizeProvider([weak]() -> std::pair<double, double> {
        auto shared = weak.lock();
        if (!shared) return {0, 0};
        std::lock_guard lock(shared->mutex);
        return shared->size;
    });
}

ScreenSize::~ScreenSize() { DeviceInfo::setScreenSizeProvider(nullptr); }

std::pair<double, double> ScreenSize::size() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->size;
}

void ScreenSize::follow(QScreen* screen) {
    // Without this, a replaced screen that still exists would go on triggering updates.
    disconnect(m_geometryConnection);
    if (screen) m_geometryConnection = connect(screen, &QScreen::geometryChanged, this, &ScreenSize::update);
    update();
}

void ScreenSize::update() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize frame = screen ? screen->geometry().size() : QSize(0, 0);
    std::lock_guard lock(m_shared->mutex);
    m_shared->size = {double(frame.width()), double(frame.height())};
}

}  // namespace platform
