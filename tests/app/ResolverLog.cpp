// Preloaded into the program by the end-to-end tests: every name the process asks the resolver
// for is appended, one a line, to the file named by QUORVEL_RESOLVER_LOG, and then resolved as
// usual.
#include <dlfcn.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_logMutex;

void logName(const char* name) {
    const char* path = std::getenv("QUORVEL_RESOLVER_LOG");
    if (!path) return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", name ? name : "(null)");
        std::fclose(file);
    }
}
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    logName(node);
    return real(node, service, hints, result);
}
