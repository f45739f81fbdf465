// Child process of the crash-context tests: records a context, then touches a page it may not touch.
#include "platform/system/CrashContext.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    platform::CrashContext::install(argv[1]);
    platform::CrashContext::setValue("Last entity is Radio?", "1");
    platform::CrashContext::setValue("Last entity id", "12");
    platform::CrashContext::setValue("Last country code selected", "de");
    for (int i = 1; i <= 30; ++i) platform::CrashContext::leaveBreadcrumb("step " + std::to_string(i));
    // A real invalid access (not raise()), so the kernel delivers SIGSEGV as it would in a crash.
    void* page = mmap(nullptr, static_cast<size_t>(getpagesize()), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 3;
    *static_cast<volatile int*>(page) = 1;
    return 4;
}
