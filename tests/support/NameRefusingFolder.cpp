/*
 * Replaces openat, openat64 and linkat for the whole process and makes them fail for certain names
 * in one chosen folder. Calls that create something go to judge, which compares the path with the
 * active rules; the replacement then sets errno and returns -1, or passes the call to the C
 * library's own function. The folder and its rules sit in one process-wide slot behind a mutex,
 * filled by the constructor and emptied by the destructor. Fortified headers can define openat
 * inline, which would clash with the definition here, so the macro is cleared before the first
 * include.
 */
#undef _FORTIFY_SOURCE
#include "tests/support/NameRefusingFolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Active {
    std::string folder;
    testsupport::NameRefusingFolder::Rules rules;
    int refusals = 0;
};

// The mutex and the slot are built on first use, because openat may already be called while other
// static objects are constructed.
std::mutex& activeMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<Active>& active() {
    static std::optional<Active> value;
    return value;
}

bool refusedName(std::string_view name, bool refusesNonAscii) {
    // Unsigned, so the bytes of non-ASCII UTF-8 letters are 0x80 and up; as negative chars they
    // would pass for control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || std::strchr("\"*:<>?\\|", c)) return true;
        if (c >= 0x80 && refusesNonAscii) return true;
    }
    return false;
}

enum class Verdict { Pass, Refuse, NoNameless, NoProcLink, Taken };

// What the folder does with a call that makes `path` (absolute, from AT_FDCWD).
Verdict judge(int dirfd, const char* path, bool nameless, const char* linkedFrom = nullptr) {
    if (dirfd != AT_FDCWD || !path || path[0] != '/') return Verdict::Pass;
    std::lock_guard lock(activeMutex());
    auto& folder = active();
    if (!folder) return Verdict::Pass;
    const std::string_view target(path);
    // A nameless file is opened with the folder itself as its path, so the whole path is compared.
    if (nameless)
        return target == folder->folder ? (folder->rules.namelessFiles ? Verdict::Pass : Verdict::NoNameless)
                                        : Verdict::Pass;
    // With the folder /t/usb, /t/usb/a:b goes on to the name check, while /t/usb2/a:b has no slash
    // at that place and passes. /t/usb/d/a:b passes further down, as only direct children are
    // judged.
    if (target.size() <= folder->folder.size() + 1 || target.substr(0, folder->folder.size()) != folder->folder ||
        target[folder->folder.size()] != '/')
        return Verdict::Pass;
    const std::string_view name = target.substr(folder->folder.size() + 1);
    if (name.find('/') != std::string_view::npos) return Verdict::Pass;
    if (linkedFrom && std::string_view(linkedFrom).starts_with("/proc/") && !folder->rules.linksFromProc)
        return Verdict::NoProcLink;
    if (refusedName(name, folder->rules.refusesNonAscii)) {
        ++folder->refusals;
        return Verdict::Refuse;
    }
    // Counts down per accepted link: with 2, the first two links find their name taken and the
    // third passes.
    if (linkedFrom && folder->rules.takenMeanwhile > 0) {
        --folder->rules.takenMeanwhile;
        return Verdict::Taken;
    }
    return Verdict::Pass;
}

int refusalError() {
    std::lock_guard lock(activeMutex());
    return active() ? active()->rules.error : EINVAL;
}

template <class Function>
Function real(const char* name) {
    // RTLD_NEXT looks behind this executable for the next definition, so the replacements do not
    // end up calling themselves.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenAt = int (*)(int, const char*, int, ...);
using LinkAt = int (*)(int, const char*, int, const char*, int);

int openAt(OpenAt call, int dirfd, const char* path, int flags, mode_t mode) {
    // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; a plain test for
    // nonzero would also catch the opening of a directory.
    const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
    if (nameless || (flags & O_CREAT)) {
        switch (judge(dirfd, path, nameless)) {
            case Verdict::Refuse: errno = refusalError(); return -1;
            case Verdict::NoNameless: errno = EOPNOTSUPP; return -1;
            default: break;
        }
    }
    return call(dirfd, path, flags, mode);
}

mode_t modeOf(int flags, std::va_list arguments) {
    // Callers pass a mode only with these flags, and reading an argument that was not passed is
    // undefined.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

namespace testsupport {

NameRefusingFolder::NameRefusingFolder(const std::filesystem::path& folder, Rules rules) {
    std::lock_guard lock(activeMutex());
    // The folder must be absolute and without a slash at its end: lexically_normal keeps that
    // slash, and judge expects to find the separator after the stored text.
    active() = Active{folder.lexically_normal().string(), rules, 0};
}

NameRefusingFolder::~NameRefusingFolder() {
    std::lock_guard lock(activeMutex());
    active().reset();
}

int NameRefusingFolder::refusals() const {
    std::lock_guard lock(activeMutex());
    return active() ? active()->refusals : 0;
}

}  // namespace testsupport

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    static const auto call = real<OpenAt>("openat");
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt(call, dirfd, path, flags, mode);
}

// The same call where files are opened with 64-bit offsets (as every file is on 64-bit systems).
extern "C" int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    static const auto call = real<LinkAt>("linkat");
    static const auto open = real<OpenAt>("openat");
    switch (judge(newdirfd, newpath, false, oldpath)) {
        case Verdict::Taken:
            // The real openat makes the file without asking judge, so the real link below then
            // fails with EEXIST.
            if (const int fd = open(AT_FDCWD, newpath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); fd >= 0)
                close(fd);
            return call(olddirfd, oldpath, newdirfd, newpath, flags);
        case Verdict::Refuse: errno = refusalError(); return -1;
        case Verdict::NoProcLink: errno = ENOENT; return -1;
        default: return call(olddirfd, oldpath, newdirfd, newpath, flags);
    }
}
