#include "crosspromo/CVCrossSelling2.h"
#include "crosspromo/CVCrossSelling2QueueManager.h"
#include "tests/crosspromo/ui/PromentaStack.h"

#include <QScopeGuard>

#include <atomic>
#include <chrono>

using platform::PlistDictionary;

// The facade as the program calls it, against a fake server named by the settings' environment
// override. Each test begins a new "launch": a fresh shared manager on the test's cache folder.
class FacadeTest : public CrossPromoCacheFolder {
protected:
    FacadeTest() {
        m_server.start();
        m_env.set("QUORVEL_CROSSPROMO_HOST", m_server.baseUrl().substr(std::string("http://").size()));
        m_env.set("QUORVEL_CROSSPROMO_SCHEME", "http");
    }
    ~FacadeTest() override {
        drain();
        CVCrossSelling2Manager::setSharedInstanceForTesting(nullptr);
    }
    // A new process as far as the library is concerned; its clock reads m_now.
    void relaunch() {
        drain();
        auto manager = std::make_shared<CVCrossSelling2Manager>();
        manager->setClock([this] { return m_now.load(); });
        CVCrossSelling2Manager::setSharedInstanceForTesting(manager);
    }
    void drain() { CVCrossSelling2QueueManager::sharedInstance()->csQueue()->sync([] {}); }
    bool settled() {
        bool idle = false;
        CVCrossSelling2QueueManager::sharedInstance()->csQueue()->sync([&] {
            auto bridge = CVCrossSelling2Manager::sharedInstance()->serverBridge();
            idle = bridge && bridge->pendingPings().empty() && bridge->connectionsInFlight() == 0;
        });
        return idle;
    }
    bool waitForKinds(const std::vector<std::string>& kinds) {
        const bool reached = promentaWaitFor([&] { return m_server.kinds() == kinds && settled(); });
        if (!reached) {
            std::string seen;
            for (const auto& kind : m_server.kinds()) seen += kind + " ";
            ADD_FAILURE() << "pings seen: " << seen;
        }
        return reached;
    }
    std::vector<std::string> pendingKindsInFile() const {
        platform::KeyedArchive archive;
        archive.registerClass("CVCrossSelling2Ping");
        std::vector<std::string> kinds;
        for (const auto& item : archive.readListFile(libraryFile("pendingPings.plist"))) {
            const auto* object = std::get_if<platform::ArchivedObject>(&item);
            const auto* id = object ? object->fields.find("identifier") : nullptr;
            kinds.push_back(id && id->string() ? *id->string() : "?");
        }
        return kinds;
    }

    FakePromentaServer m_server;
    EnvGuard m_env;
    std::atomic<double> m_now{1.7e9};
};

TEST_F(FacadeTest, StartHintsGoalsAndToken) {
    relaunch();
    m_server.script(R"({"success": true, "i": 123, "dm": "abc", "dt": 2})");
    // The program's declared version, kept for both launches (a new one would send "pu").
    QCoreApplication::setApplicationVersion(QStringLiteral("7.1.2"));
    const auto versionBack = qScopeGuard([] { QCoreApplication::setApplicationVersion(QString()); });
    CVCrossSelling2::requestWithAppKey(1234, true, false, true);
    ASSERT_TRUE(waitForKinds({"pi", "ps"}));
    EXPECT_EQ(m_server.pings()[0]["a"], "1234");
    EXPECT_EQ(m_server.pings()[0]["s"], "41");
    EXPECT_EQ(m_server.pings()[0]["at"], "7.1.2") << "the host program's version, not the library's";
    EXPECT_EQ(m_server.pings()[1]["i"], "123");

    // Hints at 0, 900 and 900.001 s: two session pings.
    for (double at : {0.0, 900.0, 900.001}) {
        m_now = 1.7e9 + at;
        CVCrossSelling2::hintSession();
        drain();  // the hint reads the clock on the library queue
    }
    ASSERT_TRUE(waitForKinds({"pi", "ps", "ps", "ps"}));

    // A goal goes out once per installation, across launches.
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalListened10Hours);
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalListened10Hours);
    ASSERT_TRUE(waitForKinds({"pi", "ps", "ps", "ps", "pg"}));
    EXPECT_EQ(m_server.pings()[4]["gi"], "5");

    // The token loses its brackets and blanks; the same one within a day sends nothing.
    CVCrossSelling2::registerNotificationToken("<abcd 1234 ef>");
    CVCrossSelling2::registerNotificationToken("<abcd 1234 ef>");
    ASSERT_TRUE(waitForKinds({"pi", "ps", "ps", "ps", "pg", "pk"}));
    EXPECT_EQ(m_server.pings()[5]["tk"], "abcd1234ef");

    relaunch();
    CVCrossSelling2::requestWithAppKey(1234, true, false, true);
    ASSERT_TRUE(waitForKinds({"pi", "ps", "ps", "ps", "pg", "pk", "ps"}));  // ids known: the session hint
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalListened10Hours);
    CVCrossSelling2::registerNotificationToken("<abcd 1234 ef>");
    drain();
    QTest::qWait(300);
    EXPECT_TRUE(settled());
    EXPECT_EQ(m_server.kinds().size(), 7u);
}

// With the server unreachable the start request still returns at once, and a goal reported right
// after it is handled after the start's ping (the pending list keeps the order of handling).
TEST_F(FacadeTest, StartReturnsAtOnceAndQueuedWorkKeepsItsOrder) {
    testsupport::FixtureHttpServer closed;
    closed.start();
    const std::string host = closed.url("").substr(std::string("http://").size());
    closed.stop();
    m_env.set("QUORVEL_CROSSPROMO_HOST", host);
    relaunch();

    const auto before = std::chrono::steady_clock::now();
    CVCrossSelling2::requestWithAppKey(1234, false, false, true);
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalSearchUsed);
    const auto took = std::chrono::steady_clock::now() - before;
    // A few milliseconds of file reading; the bound leaves room for a loaded machine and the
    // sanitizers, while a start that waited on the unreachable server would take its 30 s.
    EXPECT_LT(took, std::chrono::seconds(3)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty("start_request_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    drain();
    ASSERT_TRUE(promentaWaitFor([&] { return settled() || pendingKindsInFile().size() == 2; }));
    EXPECT_EQ(pendingKindsInFile(), (std::vector<std::string>{"pi", "pg"}));
    EXPECT_TRUE(m_server.pings().empty());
}
