#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

class QScreen;

namespace platform {

// Gives DeviceInfo the primary screen's size (device-independent pixels) while it lives, and keeps
// it current when the screen changes or is replaced. Promenta and the usage services read the size
// on their own threads, so they get the last size seen on the GUI thread, never ask Qt themselves.
//
// Threads: made, updated and destroyed on the GUI thread; the provider it installs is read from any
// thread (the size under the mutex).
class ScreenSize : public QObject {
    Q_OBJECT
public:
    ScreenSize();
    ~ScreenSize() override;

    std::pair<double, double> size() const;

private:
    struct Shared {
        std::mutex mutex;
        std::pair<double, double> size{0, 0};  // guarded by mutex
    };

    void follow(QScreen* screen);
    void update();

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    QMetaObject::Connection m_geometryConnection;
};

}  // namespace platform
