/*
 * Carries signals from handler context into the Qt event loop through a process-wide pipe. The
 * handler runs the at-once hook, then writes the signal number as one byte; the notifier's slot
 * reads it and emits quitRequested, so connected code runs outside the handler.
 */
#include "app/system/RNVSignalQuit.h"

#include "platform/foundation/Log.h"

#include <QSocketNotifier>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
void (*g_atOnce)() noexcept = nullptr;

void onSignal(int number) {
    // The interrupted code may be about to check errno, which write can change.
    const int saved = errno;
    if (g_atOnce) g_atOnce();
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

RNVSignalQuit::RNVSignalQuit() {
    // The pipe outlives the object, so a later instance reuses it. Non-blocking keeps a full pipe
    // from stalling the handler.
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::Log::error("RNVSignalQuit: no pipe for the signals");
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // Drains until the empty pipe fails the read: SIGTERM then SIGINT before the loop runs
        // gives 15 and 2, two emissions.
        while (read(g_pipe[0], &byte, 1) == 1) {
            platform::Log::info("quorvel: signal %d, quitting", static_cast<int>(byte));
            emit quitRequested(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
    // A closed terminal or an ended session quits the same way; a start under nohup keeps
    // ignoring it.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        m_installed = sigaction(SIGHUP, &action, nullptr) == 0 && m_installed;
}

void RNVSignalQuit::setAtOnce(void (*atOnce)() noexcept) { g_atOnce = atOnce; }

RNVSignalQuit::~RNVSignalQuit() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction hangUp {};
    // Resets SIGHUP only where this handler is in place, so an ignored hang-up stays ignored.
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == onSignal) sigaction(SIGHUP, &action, nullptr);
}
