#include "platform/system/CrashContext.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A rendered text the handler may be reading; published buffers stay alive for a while after they
// are replaced, so a crash on another thread during an update still reads whole text.
struct Rendered {
    std::vector<char> text;
};

struct State {
    std::mutex mutex;
    std::map<std::string, std::string> values;
    std::deque<std::string> breadcrumbs;
    std::deque<std::unique_ptr<Rendered>> retired;  // the last few published buffers
    bool installed = false;
    std::vector<char> path;  // NUL-terminated
};

State& state() {
    static State* s = new State;  // never destroyed: the handler may run during exit
    return *s;
}

std::atomic<const Rendered*> g_published{nullptr};
std::atomic<const char*> g_path{nullptr};

std::string render(const State& s) {
    std::string text = "Crash context\n";
    for (const auto& [key, value] : s.values) text += key + ": " + value + "\n";
    text += "Breadcrumbs:\n";
    for (const auto& crumb : s.breadcrumbs) text += "  " + crumb + "\n";
    return text;
}

// Called with the mutex held.
void publish(State& s) {
    auto rendered = std::make_unique<Rendered>();
    const std::string text = render(s);
    rendered->text.assign(text.begin(), text.end());
    g_published.store(rendered.get(), std::memory_order_release);
    s.retired.push_back(std::move(rendered));
    while (s.retired.size() > 4) s.retired.pop_front();
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Async-signal-safe only: open, write, close, sigaction, raise.
void onFatalSignal(int signal) {
    const int savedErrno = errno;
    const char* path = g_path.load(std::memory_order_acquire);
    const Rendered* rendered = g_published.load(std::memory_order_acquire);
    if (path && rendered) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, rendered->text.data(), rendered->text.size());
            ::close(fd);
        }
    }
    // The default action ends the process with the same signal once the handler returns or re-raises.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

}  // namespace

std::filesystem::path CrashContext::defaultFilePath() { return Paths::stateHome() / "quorvel" / "crash-context.txt"; }

void CrashContext::install(const std::filesystem::path& filePath) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::error_code error;
    std::filesystem::create_directories(filePath.parent_path(), error);
    if (error) Log::warning("CrashContext: cannot make %s: %s", filePath.parent_path().c_str(), error.message().c_str());
    // The old path text is leaked on purpose: a handler running now may still read it.
    const std::string text = filePath.string();
    char* path = new char[text.size() + 1];
    std::memcpy(path, text.c_str(), text.size() + 1);
    g_path.store(path, std::memory_order_release);
    publish(s);
    if (s.installed) return;
    s.installed = true;
    // An alternate stack lets the handler run after a stack overflow on this thread. Mapped, not
    // allocated and zeroed: its pages cost no memory until a handler runs on it.
    constexpr size_t kAltStackSize = 64 * 1024;
    if (void* altStack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                                -1, 0);
        altStack != MAP_FAILED) {
        stack_t stack{};
        stack.ss_sp = altStack;
        stack.ss_size = kAltStackSize;
        ::sigaltstack(&stack, nullptr);
    }
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

void CrashContext::setValue(const std::string& key, const std::string& value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.values[key] = value;
    publish(s);
}

void CrashContext::log(const std::string& line) {
    leaveBreadcrumb(line);
    Log::toSystemLog("%s", line.c_str());
}

void CrashContext::leaveBreadcrumb(const std::string& text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.breadcrumbs.push_back(text);
    while (s.breadcrumbs.size() > kMaxBreadcrumbs) s.breadcrumbs.pop_front();
    publish(s);
}

std::string CrashContext::renderedText() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return render(s);
}

void CrashContext::clear() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.values.clear();
    s.breadcrumbs.clear();
    publish(s);
}

}  // namespace platform
