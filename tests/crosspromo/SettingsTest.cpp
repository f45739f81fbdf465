#include "crosspromo/CVCrossSelling2Settings.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// The server's host and scheme come from the program's service settings file, https unless plain
// http is asked for; the environment overrides both.
TEST(CVCrossSelling2Settings, HostAndSchemeFromTheServiceFile) {
    testsupport::TempDir dir("cvcs2-settings");
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", dir.path().string());
    env.unset("QUORVEL_CROSSPROMO_HOST");
    env.unset("QUORVEL_CROSSPROMO_SCHEME");
    const auto builtIn = CVCrossSelling2Settings::load();  // no file: the build's host
    EXPECT_EQ(builtIn.scheme, "https");

    std::filesystem::create_directories(dir.path() / "quorvel");
    const auto file = dir.path() / "quorvel" / "service.json";
    const struct {
        const char* json;
        std::string baseUrl;
    } cases[] = {
        {R"({"crosspromo_host": "promo.test", "crosspromo_scheme": "http"})", "http://promo.test"},
        {R"({"crosspromo_host": "promo.test"})", "https://promo.test"},
        {R"({"crosspromo_host": "promo.test", "crosspromo_scheme": "ftp"})", "https://promo.test"},
        {R"({"crosspromo_host": 7, "crosspromo_scheme": "HTTP"})", "https://" + builtIn.host},
        {"not json", "https://" + builtIn.host},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.json;
        std::filesystem::permissions(file, std::filesystem::perms(0600));
        EXPECT_EQ(CVCrossSelling2Settings::load().baseUrl(), c.baseUrl) << c.json;
    }
    // A file others may read or write is not used.
    std::ofstream(file, std::ios::trunc) << cases[0].json;
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    EXPECT_EQ(CVCrossSelling2Settings::load().baseUrl(), "https://" + builtIn.host);
    env.set("QUORVEL_CROSSPROMO_HOST", "127.0.0.1:8080");
    env.set("QUORVEL_CROSSPROMO_SCHEME", "http");
    EXPECT_EQ(CVCrossSelling2Settings::load().baseUrl(), "http://127.0.0.1:8080");
}
