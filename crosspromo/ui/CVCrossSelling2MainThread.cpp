#include "crosspromo/ui/CVCrossSelling2Windows.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/qt/QtRunLoop.h"

#include <QCoreApplication>
#include <QThread>

void CVCrossSelling2InstallMainThreadHopIfNeeded() {
    // The tray program and the tests bring their own loop; a program that knows the library by its
    // public header alone has none, and then the library's alerts, images and delayed actions
    // would never reach its main thread.
    if (platform::MainQueue::installed()) return;
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread()) {
        platform::Log::warning("Promenta: started without a Qt application object on this thread; "
                               "its alerts and images cannot show");
        return;
    }
    // Kept for the rest of the process, like the library's own queue.
    platform::QtRunLoop::install();
}
