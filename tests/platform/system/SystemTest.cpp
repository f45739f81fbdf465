/*
 * Checks device facts, digests, UUIDs and the credential store without relying on the machine that
 * runs the tests. Device facts are read from a temporary folder that plays the root of the file
 * system, filled by one helper before each question. Locale, time zone and message bus come from
 * environment variables, set before the code under test is called. The credential tests also
 * capture the log, so that they can tell whether a secret or the fallback warning was written to
 * it.
 */
#include "platform/foundation/Log.h"
#include "platform/system/CredentialStore.h"
#include "platform/system/DeviceInfo.h"
#include "platform/system/Digest.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/secrets/SecretServiceDaemon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

using platform::DeviceInfo;
namespace fs = std::filesystem;

namespace {

// Replaces whatever the file held before, which lets a test change a fact midway. The temporary
// stream closes at the end of its statement, so the text is on disk before the caller asks for it.
void writeFakeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// 8-4-4-4-12 upper-case hexadecimal, version 4, RFC 4122 variant.
bool isCanonicalUuid(const std::string& text) {
    // Must come first: the fixed positions 14 and 19 read at the end exist only in a text of full
    // length.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
    // the variant fixes the top two bits to binary 10, which leaves 8, 9, A or B.
    return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

}  // namespace

TEST(DeviceInfo, FactsComeFromTheTreeUnderItsRoot) {
    testsupport::TempDir root("device");
    writeFakeFile(root.path() / "sys/class/dmi/id/product_name", "  ThinkPad X13 Gen 2i \n");
    writeFakeFile(root.path() / "sys/class/dmi/id/product_serial", "PF-3ABC12\n");
    writeFakeFile(root.path() / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    writeFakeFile(root.path() / "proc/sys/kernel/ostype", "Linux\n");
    writeFakeFile(root.path() / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    DeviceInfo info(root.path());
    EXPECT_EQ(info.hardwareModel(), "ThinkPad X13 Gen 2i");
    EXPECT_EQ(info.serialNumber(), "PF-3ABC12");
    EXPECT_EQ(info.osVersion(), "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)");

    // os-release may live only under /usr/lib, with single quotes.
    fs::remove(root.path() / "etc/os-release");
    writeFakeFile(root.path() / "usr/lib/os-release", "PRETTY_NAME='Fedora Linux 39'\n");
    // The same object answers differently once the files have changed, so facts have to be read at
    // each call rather than kept from the first.
    EXPECT_EQ(info.osVersion(), "Fedora Linux 39 (Linux 6.1.0-18-amd64)");
}

TEST(DeviceInfo, AnEmptyTreeLeavesEveryFactOut) {
    testsupport::TempDir root("device-empty");
    DeviceInfo info(root.path());
    EXPECT_FALSE(info.hardwareModel());
    EXPECT_FALSE(info.serialNumber());
    EXPECT_FALSE(info.osVersion());
    // Blank and unreadable sources count as missing too.
    writeFakeFile(root.path() / "sys/class/dmi/id/product_name", " \n");
    // On Linux a folder can be opened for reading and fails only at the read itself, so a
    // successful open does not prove there is a value.
    fs::create_directories(root.path() / "sys/class/dmi/id/product_serial");  // a folder, not a file
    EXPECT_FALSE(info.hardwareModel());
    EXPECT_FALSE(info.serialNumber());
}

TEST(DeviceInfo, LocaleComesFromTheFirstSetVariable) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* identifier;
        std::optional<std::string> country;
    };
    // The order is LC_ALL, LC_MESSAGES, then LANG. The encoding and modifier are cut off, so
    // "de_AT.UTF-8@euro" gives "de_AT" and country "AT", and the country's case is corrected. "C",
    // "POSIX" and no setting at all fall back to "en" without a country; a language alone, such as
    // "eo", has none either.
    const Case cases[] = {
        {nullptr, nullptr, "de_AT.UTF-8@euro", "de_AT", "AT"},
        {"fr_CA.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", "fr_CA", "CA"},
        {"", "pt_br", "es_ES.UTF-8", "pt_BR", "BR"},  // an empty variable is not set
        {nullptr, nullptr, "C", "en", std::nullopt},
        {nullptr, nullptr, "C.UTF-8", "en", std::nullopt},
        {nullptr, nullptr, "POSIX", "en", std::nullopt},
        {nullptr, nullptr, nullptr, "en", std::nullopt},
        {nullptr, nullptr, "eo.UTF-8", "eo", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EnvGuard env;
        // All three are assigned in every round, so that neither the locale of the machine nor the
        // previous case decides the answer.
        env.assign("LC_ALL", c.lcAll);
        env.assign("LC_MESSAGES", c.lcMessages);
        env.assign("LANG", c.lang);
        EXPECT_EQ(DeviceInfo::localeIdentifier(), c.identifier);
        EXPECT_EQ(DeviceInfo::countryCode(), c.country);
    }
}

TEST(DeviceInfo, GmtOffsetFollowsTheTimeZone) {
    EnvGuard env;
    env.set("TZ", "UTC");
    EXPECT_EQ(DeviceInfo::gmtOffsetSeconds(), 0);
    env.set("TZ", "<+0530>-5:30");
    // A POSIX TZ offset is what must be added to local time to reach UTC, so its sign is the
    // reverse of the usual one: "-5:30" lies east of Greenwich and gives +19800 seconds, while "3"
    // below gives -10800.
    EXPECT_EQ(DeviceInfo::gmtOffsetSeconds(), 5 * 3600 + 1800);
    env.set("TZ", "<-03>3");
    EXPECT_EQ(DeviceInfo::gmtOffsetSeconds(), -3 * 3600);
}

TEST(DeviceInfo, ScreenSizeIsZeroUntilTheApplicationSetsIt) {
    EXPECT_EQ(DeviceInfo::screenSize(), (std::pair<double, double>{0, 0}));
    DeviceInfo::setScreenSizeProvider([] { return std::pair<double, double>{1920, 1080}; });
    EXPECT_EQ(DeviceInfo::screenSize(), (std::pair<double, double>{1920, 1080}));
    // The provider is static and outlives this test, so it is taken away again; the size then has
    // to return to zero rather than keep the last answer.
    DeviceInfo::setScreenSizeProvider(nullptr);
    EXPECT_EQ(DeviceInfo::screenSize(), (std::pair<double, double>{0, 0}));
}

TEST(Digest, KnownAnswers) {
    const std::string million(1000000, 'a');
    struct Case {
        const char* name;
        std::string input;
        const char* md5;
        const char* sha256;
    };
    // The lengths exercise the padding of 64-byte blocks. The empty input is padding alone; 56
    // bytes leave no room for the 8-byte length, so a second block is needed; a million bytes fill
    // exactly 15625 blocks, so the padding takes one of its own. The last input is given its
    // length of 3, as the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", million, "7707d6ae4e027c70eea2a935c2296f21",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"embedded NUL", std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b",
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::md5Hex(c.input), c.md5);
        EXPECT_EQ(platform::sha256Hex(c.input), c.sha256);
    }
}

TEST(Uuid, NewTextsAreCanonicalUpperCaseVersion4AndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        std::string uuid = platform::newUuidString();
        ASSERT_TRUE(isCanonicalUuid(uuid)) << uuid;
        // The set refuses a text it already holds, which makes the second member false on the
        // first repeat.
        ASSERT_TRUE(seen.insert(uuid).second) << uuid;
    }
}

TEST(CredentialStore, WithoutASecretServiceKeepsSecretsInMemoryAndNeverLogsThem) {
    EnvGuard env;
    // No socket exists at this path, so connecting to the bus fails and the store has to fall back
    // to memory.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
    platform::CredentialStore store;
    const std::string secret = "s3cr3t-token-value";
    platform::Log::Capture capture;
    EXPECT_FALSE(store.secret("kUserToken"));
    EXPECT_FALSE(store.isPersistent());
    EXPECT_TRUE(store.setSecret("kUserToken", secret));
    EXPECT_EQ(store.secret("kUserToken"), secret);
    EXPECT_TRUE(store.setSecret("kUserToken", secret + "2"));
    EXPECT_EQ(store.secret("kUserToken"), secret + "2");
    store.removeSecret("kUserToken");
    EXPECT_FALSE(store.secret("kUserToken"));
    const std::string log = capture.text();
    // The second value is the first with "2" added, so this one search would find either of them
    // in the log.
    EXPECT_EQ(log.find(secret), std::string::npos);
    // Said once, not at every call.
    auto first = log.find("will not persist");
    // Has to stop the test on failure: npos + 1 wraps to 0, and the search below would then pass
    // without any warning having been logged.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("will not persist", first + 1), std::string::npos);
}

TEST(CredentialStore, OnTheSecretServiceSecretsOutliveTheStoreAndNeverReachAPlainFile) {
    testsupport::SecretServiceDaemon service;
    EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", service.address());
    const std::string secret = "s3cr3t-on-the-keyring";
    platform::Log::Capture capture;
    {
        // Destroyed at the end of this block, before the reader exists, so the value read later
        // can only have come from the service.
        platform::CredentialStore writer;
        EXPECT_TRUE(writer.setSecret("kUserToken", secret));
        EXPECT_TRUE(writer.isPersistent());
    }
    platform::CredentialStore reader;  // as the next run of the program
    EXPECT_EQ(reader.secret("kUserToken"), secret);
    EXPECT_FALSE(reader.secret("kOtherAccount"));
    EXPECT_TRUE(reader.isPersistent());
    for (const auto& entry : fs::recursive_directory_iterator(service.home())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }
    reader.removeSecret("kUserToken");
    // Asks through a fresh store, so that the answer shows what the service holds and not what the
    // reader remembers.
    EXPECT_FALSE(platform::CredentialStore().secret("kUserToken"));
    const std::string log = capture.text();
    EXPECT_EQ(log.find("will not persist"), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(DeviceInfo, DeviceIdentifierIsStableHexAndHidesTheMachineId) {
    testsupport::TempDir root("device-id");
    DeviceInfo info(root.path());
    EXPECT_FALSE(info.deviceIdentifier());
    // Older systems keep the id only where D-Bus put it.
    writeFakeFile(root.path() / "var/lib/dbus/machine-id", "0123456789abcdef0123456789abcdef\n");
    auto fromDbus = info.deviceIdentifier();
    ASSERT_TRUE(fromDbus);
    writeFakeFile(root.path() / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    auto id = info.deviceIdentifier();
    ASSERT_TRUE(id);
    // The same machine id gives the same identifier from either file, so its location plays no
    // part in the result.
    EXPECT_EQ(id, fromDbus);
    EXPECT_EQ(id->size(), 40u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    // The machine id is this 16-digit run twice over, so searching for one half also finds an id
    // that was only partly copied.
    EXPECT_EQ(id->find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(DeviceInfo(root.path()).deviceIdentifier(), id);
    writeFakeFile(root.path() / "etc/machine-id", "fedcba9876543210fedcba9876543210\n");
    // The D-Bus file still holds the old id, so a changed identifier shows that the one under etc
    // takes precedence.
    EXPECT_NE(info.deviceIdentifier(), id);
}

TEST(DeviceInfo, HardwareAddressOfTheFirstPhysicalInterface) {
    testsupport::TempDir root("device-net");
    DeviceInfo info(root.path());
    EXPECT_FALSE(info.firstPhysicalInterface());
    auto net = root.path() / "sys/class/net";
    // Loopback and bridges have no device entry; of the physical ones the first name wins.
    writeFakeFile(net / "lo/address", "00:00:00:00:00:00\n");
    writeFakeFile(net / "br0/address", "02:42:ac:11:00:01\n");
    EXPECT_FALSE(info.firstPhysicalInterface());
    writeFakeFile(net / "wlp2s0/address", "a4:5e:60:c2:11:9f\n");
    fs::create_directories(net / "wlp2s0/device");
    // Created after wlp2s0 but sorted before it, so the order of creation cannot decide. The mixed
    // case of the digits checks that both cases are parsed.
    writeFakeFile(net / "enp0s31f6/address", "8C:16:45:0a:BC:de\n");
    fs::create_directories(net / "enp0s31f6/device");
    EXPECT_EQ(info.firstPhysicalInterface(), "enp0s31f6");
    auto address = info.hardwareAddress("enp0s31f6");
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, (std::array<uint8_t, 6>{0x8c, 0x16, 0x45, 0x0a, 0xbc, 0xde}));

    // In turn: nothing, five bytes, a digit that is not hexadecimal, the wrong separator and a
    // seventh byte. Each must be refused whole rather than parsed in part.
    const char* malformed[] = {"", "8c:16:45:0a:bc", "8c:16:45:0a:bc:dg", "8c-16-45-0a-bc-de", "8c:16:45:0a:bc:de:01"};
    for (const char* text : malformed) {
        writeFakeFile(net / "wlp2s0/address", std::string(text) + "\n");
        EXPECT_FALSE(info.hardwareAddress("wlp2s0")) << text;
    }
    // From sys/class/net this name climbs to the etc folder under the root, which is no interface.
    EXPECT_FALSE(info.hardwareAddress("../../../etc"));
    EXPECT_FALSE(info.hardwareAddress("missing0"));
}
