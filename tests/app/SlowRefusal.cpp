// Preloaded into the program by the copies test: a connect to the running-copy socket that finds
// nobody returns only after QUORVEL_SLOW_REFUSAL_MS, which widens the moment between a copy's
// ask and its own listen, so that copies started together really meet there.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Real = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    const int result = real(fd, address, length);
    if (result == 0 || !address || address->sa_family != AF_UNIX) return result;
    const int error = errno;
    const char* path = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
    const char* name = std::strrchr(path, '/');
    const char* delay = std::getenv("QUORVEL_SLOW_REFUSAL_MS");
    if (name && std::strcmp(name, "/quorvel.socket") == 0 && delay) {
        const long ms = std::atol(delay);
        timespec wait{ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
    }
    errno = error;
    return result;
}
