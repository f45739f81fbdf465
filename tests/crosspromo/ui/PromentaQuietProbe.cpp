// Starts the library as a program does, knowing only its facade and without a Qt application
// object, with the library's logging on or off, against the server given. Whatever the library
// and the platform layer under it write goes to this process's standard error, which the test
// reads. It ends once the file named last exists (the test has seen what it waits for).
// Arguments: a cache folder, the server's "host:port", "on" or "off", the file that ends it.
#include "crosspromo/CVCrossSelling2.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    setenv("XDG_CACHE_HOME", argv[1], 1);
    setenv("QUORVEL_CROSSPROMO_HOST", argv[2], 1);
    setenv("QUORVEL_CROSSPROMO_SCHEME", "http", 1);
    CVCrossSelling2::setLogEnabled(std::strcmp(argv[3], "on") == 0);
    CVCrossSelling2::requestWithAppKey(1234, true, false, true);
    for (int i = 0; i < 600 && !std::filesystem::exists(argv[4]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // As the link probe: the library's threads live for the whole process.
    std::_Exit(0);
}
