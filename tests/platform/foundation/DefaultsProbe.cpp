// A second process for the user-defaults tests.
//   DefaultsProbe <file> sample             writes one value of each kind, with a registered default
//   DefaultsProbe <file> keys <prefix> <n>  sets <prefix>0 .. <prefix>n-1, synchronising after each
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <cstring>
#include <string>

using platform::PlistValue;
using platform::UserDefaults;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    UserDefaults defaults(argv[1]);
    if (std::strcmp(argv[2], "sample") == 0) {
        defaults.registerDefaults({{"registered", PlistValue(true)}});
        defaults.set("volume", PlistValue(0.7f));
        defaults.set("device", PlistValue(uint32_t{4294967295u}));
        defaults.set("yes", PlistValue(true));
        defaults.set("no", PlistValue(false));
        defaults.set("negative", PlistValue(-42));
        defaults.set("real", PlistValue(-1234.5678));
        defaults.set("text", PlistValue("Radio \"Ö\" <1>"));
        return defaults.synchronize() ? 0 : 1;
    }
    if (std::strcmp(argv[2], "keys") == 0 && argc == 5) {
        const std::string prefix = argv[3];
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            defaults.set(prefix + std::to_string(i), PlistValue(i));
            if (!defaults.synchronize()) return 1;
        }
        return 0;
    }
    return 2;
}
