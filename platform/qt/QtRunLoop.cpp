#include "platform/qt/QtRunLoop.h"

#include "platform/dispatch/MainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace platform {

std::shared_ptr<QtRunLoop> QtRunLoop::install() {
    auto loop = std::make_shared<QtRunLoop>();
    MainQueue::install(loop);
    return loop;
}

QtRunLoop::QtRunLoop() : m_context(new QObject), m_thread(QThread::currentThread()) {}

QtRunLoop::~QtRunLoop() {
    // Invocations still queued for the context are dropped with it.
    if (QThread::currentThread() == m_context->thread())
        delete m_context;
    else
        m_context->deleteLater();
}

void QtRunLoop::post(Task task) {
    QMetaObject::invokeMethod(m_context, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtRunLoop::postAfter(Duration delay, Task task) {
    using namespace std::chrono;
    // Qt counts a timer's milliseconds in an int (24.8 days); a longer one would never fire. Longer
    // delays are chained a day at a time, through the installed main queue.
    constexpr Duration kLongestStep = hours(24);
    if (delay > kLongestStep) {
        postAfter(kLongestStep, [rest = delay - kLongestStep, task = std::move(task)]() mutable {
            MainQueue::after(rest, std::move(task));
        });
        return;
    }
    auto ms = ceil<milliseconds>(delay).count();
    if (ms < 0) ms = 0;
    QObject* context = m_context;
    // A timer must be started on its object's thread.
    auto start = [context, ms, task = std::move(task)] {
        QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, context, task);
    };
    if (isLoopThread())
        start();
    else
        post(std::move(start));
}

bool QtRunLoop::isLoopThread() const { return QThread::currentThread() == m_thread; }

}  // namespace platform
