/*
 * Tests login, registration and logout against a fake HTTP server: what is sent, what is stored
 * after a success, and what stays untouched after a failure. A test sets the answer for a path,
 * starts a call with callbacks that count into a LoginOutcome, and lets finish() drive the run
 * loop until one of them has run. Results are then read from the recorded requests, from
 * RNMDefaults and, for the account token, from the credential store. Several tests make more than
 * one call in the same fixture, so values stored by an earlier call are still there when the next
 * one starts.
 */
#include "services/remote/RNMLoginManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "tests/services/ServiceTestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using platform::UserDefaults;
using testsupport::FakeServices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLoginPath = "/api/v1/pelmar/login/";
constexpr const char* kLoginRegisterPath = "/api/v1/pelmar/register_user/";

// Counts the callbacks of the calls it is passed to. They refer to it, so it has to live until
// those calls have ended.
struct LoginOutcome {
    int successes = 0;
    int errors = 0;
    // Tells the two kinds of failure apart: true when the error block received an error, as for
    // status 500, and false when the server answered normally but its reply was no success.
    bool httpError = false;
    bool done() const { return successes + errors > 0; }
};

class LoginManager : public servicetest::ServiceTest {
public:
    LoginManager() : ServiceTest("loginmanager", "Token login-test-token") {}
    void SetUp() override {
        ServiceTest::SetUp();
        // Without a working base set-up the fake services cannot be relied on, and a fatal failure
        // there does not end this function by itself.
        if (HasFatalFailure()) return;
        servicetest::storeDeviceToken("tok-login");
        services.setAnswer("/api/v1/pelmar/statistics/", servicetest::answerOf(R"({"objects": {"error": true}})"));
        RNVAppEventsManager::sharedWithServerAppCodeName("quorvel_mac_oas");
    }
    void TearDown() override {
        // Lets queued work finish before the base class takes the services down.
        loop->runFor(50ms);
        ServiceTest::TearDown();
    }
    RNMLoginManager::Success success(LoginOutcome& outcome) {
        return [&outcome] { ++outcome.successes; };
    }
    RNMLoginManager::Failure failure(LoginOutcome& outcome) {
        return [&outcome](const std::optional<platform::Error>& error) {
            ++outcome.errors;
            outcome.httpError = error.has_value();
        };
    }
    // The request goes 0.1 s after the call.
    bool finish(const LoginOutcome& outcome) {
        // Moves past that delay first; the loop then runs until the reply has been handed to one
        // of the callbacks.
        loop->advance(100ms);
        return loop->runUntil([&] { return outcome.done(); });
    }

};

}  // namespace

// Pins the digest to a well-known SHA-256 test value, written as 64 lower-case hex digits. The
// server compares text, so a change of letter case would alter what the login sends. The same
// digest of "abc" is expected in the request bodies below.
TEST(LoginDigest, LowerCaseSha256Hex) {
    EXPECT_EQ(RNMLoginManager::encryptString_sha256("abc"),
              "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
    EXPECT_EQ(RNMLoginManager::encryptString_sha256(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(LoginManager, LoginSendsDigestAndStoresToken) {
    // An old name is stored beforehand so that the last check can show that a login clears it. The
    // login reply brings no name, and the old one may belong to another account.
    RNMDefaults::setLoginUserName(std::string("old name"));
    services.setAnswer(kLoginPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "acct-1"})"));
    LoginOutcome outcome;
    RNMLoginManager::loginUser(std::string("a@b.test"), std::string("abc"), success(outcome), failure(outcome));
    // Running for 30 ms without advancing the test clock must not send anything yet.
    loop->runFor(30ms);
    EXPECT_EQ(services.requestCount(kLoginPath), 0u);  // not before 0.1 s
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome.successes, 1);
    ASSERT_EQ(services.requestCount(kLoginPath), 1u);
    const auto request = services.requestsTo(kLoginPath)[0];
    EXPECT_EQ(request.method, "POST");
    // The e-mail goes out as it is, the password just as its digest. Comparing the whole object
    // would also reveal a surplus field holding the plain password.
    EXPECT_EQ(nlohmann::json::parse(request.body),
              (nlohmann::json{{"email", "a@b.test"},
                              {"password", "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"},
                              {"app_codename", "quorvel_mac_oas"}}));
    EXPECT_EQ(RNMDefaults::loginUserToken(), "acct-1");
    // The token read through RNMDefaults has to be in the credential store under this key as well.
    EXPECT_EQ(platform::CredentialStore::shared()->secret("kUserToken"), "acct-1");
    EXPECT_EQ(RNMDefaults::loginUserEmail(), "a@b.test");
    EXPECT_FALSE(RNMDefaults::loginUserName());
}

// Replies and failures that are no success: the error block, nothing stored.
TEST_F(LoginManager, FailuresCallTheErrorBlock) {
    // One row of the failure table: the path and its answer, the call to make, and whether the
    // error block should receive an error.
    struct Case {
        const char* name;
        const char* path;
        FakeServices::Answer answer;
        bool httpError;
        std::function<void(RNMLoginManager::Success, RNMLoginManager::Failure)> call;
    };
    // The three lambdas bring calls with different parameters to one signature, so that a single
    // table and loop can serve them.
    auto login = [](RNMLoginManager::Success s, RNMLoginManager::Failure f) {
        RNMLoginManager::loginUser(std::string("a@b.test"), std::string("pw"), s, f);
    };
    auto registerMail = [](RNMLoginManager::Success s, RNMLoginManager::Failure f) {
        RNMLoginManager::registerUser(std::string("a@b.test"), std::string("pw"), std::string("Ann"), s, f);
    };
    auto registerSocial = [](RNMLoginManager::Success s, RNMLoginManager::Failure f) {
        RNMLoginManager::registerUserFacebook(std::string("fb-1"), std::string("at-1"), std::nullopt, s, f);
    };
    // Some failing answers carry a token on purpose, and the login with status 500 even has error
    // code 0. Code that ignored the status or the error code would store "x" and be caught by the
    // checks at the end of the loop.
    const Case cases[] = {
        {"login error code 3", kLoginPath, servicetest::answerOf(R"({"error_code": 3, "user_token": "x"})"), false, login},
        {"login without error code", kLoginPath, servicetest::answerOf(R"({"user_token": "x"})"), false, login},
        {"login status 500", kLoginPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "x"})", 500), true, login},
        {"register error code 1", kLoginRegisterPath, servicetest::answerOf(R"({"error_code": 1})"), false, registerMail},
        {"register status 500", kLoginRegisterPath, servicetest::answerOf("{}", 500), true, registerMail},
        {"social register status 500", kLoginRegisterPath, servicetest::answerOf("{}", 500), true, registerSocial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(c.path, c.answer);
        LoginOutcome outcome;
        c.call(success(outcome), failure(outcome));
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome.errors, 1);
        EXPECT_EQ(outcome.successes, 0);
        EXPECT_EQ(outcome.httpError, c.httpError);
        // The cases share one fixture, so a value stored wrongly by one case would also show up in
        // those after it.
        EXPECT_FALSE(RNMDefaults::loginUserToken());
        EXPECT_FALSE(RNMDefaults::loginUserEmail());
    }
}

TEST_F(LoginManager, RegistrationsStoreTheirValues) {
    services.setAnswer(kLoginRegisterPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "acct-2"})"));
    LoginOutcome mail;
    RNMLoginManager::registerUser(std::string("c@d.test"), std::string("abc"), std::string("Cy"), success(mail),
                                  failure(mail));
    ASSERT_TRUE(finish(mail));
    // A registration by e-mail stores all three values: the token from the reply, the e-mail and
    // the name from the arguments.
    EXPECT_EQ(mail.successes, 1);
    EXPECT_EQ(RNMDefaults::loginUserToken(), "acct-2");
    EXPECT_EQ(RNMDefaults::loginUserEmail(), "c@d.test");
    EXPECT_EQ(RNMDefaults::loginUserName(), "Cy");

    // The second registration runs on top of the first one's values. It has to replace acct-2 by
    // acct-3 and clear the e-mail and name, which would otherwise belong to a different account.
    services.setAnswer(kLoginRegisterPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "acct-3"})"));
    LoginOutcome social;
    // The third argument appears neither in the request body nor in the stored name.
    RNMLoginManager::registerUserFacebook(std::string("fb-9"), std::string("at-9"), std::string("unused"),
                                          success(social), failure(social));
    ASSERT_TRUE(finish(social));
    EXPECT_EQ(social.successes, 1);
    const auto requests = services.requestsTo(kLoginRegisterPath);
    // The size is asserted before the list is indexed; both registrations use the same path, so
    // the order of arrival tells them apart.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["password"],
              "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body),
              (nlohmann::json{{"facebook_id", "fb-9"}, {"authtoken", "at-9"}, {"app_codename", "quorvel_mac_oas"}}));
    EXPECT_EQ(RNMDefaults::loginUserToken(), "acct-3");
    EXPECT_FALSE(RNMDefaults::loginUserEmail());
    EXPECT_FALSE(RNMDefaults::loginUserName());

    LoginOutcome out;
    // Logout reports success before it returns, so the result is checked without turning the loop.
    // It needs no answer from the server here.
    RNMLoginManager::logoutUser(success(out), failure(out));
    EXPECT_EQ(out.successes, 1);
    EXPECT_FALSE(RNMDefaults::loginUserToken());
}

// Each call lacks one required value, and all of them share one outcome. Neither block may run, so
// a caller gets no sign that nothing was sent.
TEST_F(LoginManager, MissingInputSendsNothing) {
    LoginOutcome outcome;
    RNMLoginManager::loginUser(std::nullopt, std::string("pw"), success(outcome), failure(outcome));
    RNMLoginManager::registerUser(std::string("a@b.test"), std::nullopt, std::nullopt, success(outcome),
                                  failure(outcome));
    RNMLoginManager::registerUserFacebook(std::string("fb"), std::nullopt, std::nullopt, success(outcome),
                                          failure(outcome));
    // Twice the sending delay passes, and the loop then runs long enough for a request or callback
    // to show up if there were one.
    loop->advance(200ms);
    loop->runFor(200ms);
    EXPECT_EQ(services.requestCount(kLoginPath) + services.requestCount(kLoginRegisterPath), 0u);
    EXPECT_FALSE(outcome.done());
}

// The request goes out whatever the device token: here none is stored and the registration fails.
TEST_F(LoginManager, LoginGoesOutWithoutADeviceToken) {
    // The set-up stored a device token, so it has to be taken away again for this case.
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->remove(RNVAppEventsManager::kUDKeyDeviceToken);
    defaults->synchronize();
    services.setAnswer("/api/v1/pelmar/register_device/", servicetest::answerOf("{}", 500));
    services.setAnswer(kLoginPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "acct-4"})"));
    LoginOutcome outcome;
    RNMLoginManager::loginUser(std::string("a@b.test"), std::string("abc"), success(outcome), failure(outcome));
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome.successes, 1);
    // One attempt to register the device was made and failed, yet the login still went out and
    // succeeded.
    EXPECT_EQ(services.requestCount("/api/v1/pelmar/register_device/"), 1u);
    EXPECT_EQ(services.requestCount(kLoginPath), 1u);
    EXPECT_EQ(RNMDefaults::loginUserToken(), "acct-4");
}

// Passwords, their digests, access and account tokens reach neither the log nor the plain
// preferences file, on success or failure.
TEST_F(LoginManager, SecretsStayOutOfLogAndPreferences) {
    // The secrets are long and distinctive, so that finding one in the log or the file cannot be a
    // coincidence.
    const std::string password = "pw-Secret-9";
    // The digest is what travels to the server in place of the password, so it is treated as a
    // secret too.
    const std::string digest = RNMLoginManager::encryptString_sha256(password);
    // Capturing starts before the first call and covers all three, two that succeed and one that
    // fails.
    platform::Log::Capture capture;
    services.setAnswer(kLoginPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "acct-secret-1"})"));
    LoginOutcome login;
    RNMLoginManager::loginUser(std::string("a@b.test"), password, success(login), failure(login));
    ASSERT_TRUE(finish(login));
    ASSERT_EQ(login.successes, 1);

    services.setAnswer(kLoginRegisterPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "acct-secret-2"})"));
    LoginOutcome mail;
    RNMLoginManager::registerUser(std::string("a@b.test"), password, std::string("Ann"), success(mail), failure(mail));
    ASSERT_TRUE(finish(mail));
    ASSERT_EQ(mail.successes, 1);

    // The failing call covers the error path, where a request body might be logged. The value
    // searched for is the access token that was passed in, not the reply's "x".
    services.setAnswer(kLoginRegisterPath, servicetest::answerOf(R"({"error_code": 0, "user_token": "x"})", 500));
    LoginOutcome social;
    RNMLoginManager::registerUserFacebook(std::string("fb-1"), std::string("fb-access-secret"), std::nullopt,
                                          success(social), failure(social));
    ASSERT_TRUE(finish(social));
    ASSERT_EQ(social.errors, 1);

    // Pending preferences have to be written out before the file is read directly.
    UserDefaults::standardUserDefaults()->synchronize();
    std::ifstream file(UserDefaults::standardFilePath());
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string preferences((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Finding the e-mail proves that the file was written and read. A missing file would give an
    // empty string, in which no secret could be found either.
    EXPECT_NE(preferences.find("a@b.test"), std::string::npos) << "the e-mail is a plain preference";
    const std::string logged = capture.text();
    for (const std::string& secret : {password, digest, std::string("acct-secret-1"), std::string("acct-secret-2"),
                                      std::string("fb-access-secret")}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " logged:\n" << logged;
        EXPECT_EQ(preferences.find(secret), std::string::npos) << secret << " in the preferences";
    }
    // The failed social registration must leave the token of the last successful call in place.
    EXPECT_EQ(platform::CredentialStore::shared()->secret("kUserToken"), "acct-secret-2");
}
