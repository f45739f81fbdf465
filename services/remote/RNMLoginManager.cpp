/*
 * Logs a user in or registers one with the service and keeps the resulting account in the
 * settings. Each public request checks its input, builds its own body and hands it to one shared
 * sender, along with a choice of which account fields to store. The sender waits, asks for a
 * device token, posts the body and stores the account only after an accepted reply, before it
 * reports success. Logging out just clears the stored fields.
 */
#include "services/remote/RNMLoginManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/Digest.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"

namespace {

// Which of the values known at the call are stored next to the token on success. setUserDefault
// sets all three settings each time, so a field that is left out here is passed on as having no
// value.
enum class LoginStore { EmailOnly, EmailAndName, Social };

// Sends body to path 0.1 s later, once a device token was asked for (the request goes either way).
void loginSend(const std::string& path, nlohmann::json body, LoginStore store, std::optional<std::string> email,
               std::optional<std::string> userName, RNMLoginManager::Success onSuccess,
               RNMLoginManager::Failure onError) {
    // The body, the email and the name are copied through each nested lambda, because the reply
    // arrives long after loginSend has returned.
    platform::MainQueue::after(std::chrono::milliseconds(100), [=]() {
        auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
        if (!events) return;
        // The token itself is not used here; the callback only marks the moment to send.
        events->requestDeviceTokenIfNeeded([=](const std::optional<std::string>&) {
            auto current = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
            // As above, no manager means that nothing is sent and neither block runs.
            if (!current) return;
            current->engineWithPath(
                path, body,
                [=](const platform::HttpResponse& reply) {
                    auto json = reply.json();
                    // The order of these tests matters: [] on the parsed value is reached only
                    // when it is an object that has the key. A reply that isn't JSON or has no
                    // "error_code" counts as refused.
                    const bool ok = json && json->is_object() && json->contains("error_code") &&
                                    RNMLoginManager::errorCode((*json)["error_code"]);
                    if (!ok) {
                        // A refusal by the service gives no error value, while the HTTP failure
                        // below passes one, so the caller can tell the two apart.
                        if (onError) onError(std::nullopt);
                        return;
                    }
                    // An accepted reply without a text token still counts as success and is stored
                    // with no token.
                    std::optional<std::string> token;
                    if (auto it = json->find("user_token"); it != json->end() && it->is_string())
                        token = it->get<std::string>();
                    switch (store) {
                    case LoginStore::EmailOnly: RNMLoginManager::setUserDefault(token, email, std::nullopt); break;
                    case LoginStore::EmailAndName: RNMLoginManager::setUserDefault(token, email, userName); break;
                    case LoginStore::Social: RNMLoginManager::setUserDefault(token, std::nullopt, std::nullopt); break;
                    }
                    // This runs after the settings were written, so the block can already read the
                    // new account from them.
                    if (onSuccess) onSuccess();
                },
                [=](const platform::HttpResponse&, const platform::Error& error) {
                    platform::Log::warning("account request failed");
                    if (onError) onError(error);
                });
        });
    });
}

}  // namespace

bool RNMLoginManager::errorCode(const nlohmann::json& code) {
    // A number equal to 0, however written (0 or 0.0); no text, boolean or null.
    return code.is_number() && code.get<double>() == 0.0;
}

std::string RNMLoginManager::encryptString_sha256(const std::string& text) { return platform::sha256Hex(text); }

// The three values describe one account and are replaced together, so no email or name of an
// earlier user stays beside a new token.
void RNMLoginManager::setUserDefault(const std::optional<std::string>& userToken,
                                     const std::optional<std::string>& userEmail,
                                     const std::optional<std::string>& userName) {
    RNMDefaults::setLoginUserToken(userToken);
    RNMDefaults::setLoginUserEmail(userEmail);
    RNMDefaults::setLoginUserName(userName);
}

void RNMLoginManager::loginUser(const std::optional<std::string>& email, const std::optional<std::string>& password,
                                Success onSuccess, Failure onError) {
    auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
    // With an email, a password or the manager missing, the call ends at once and neither block
    // runs. An empty string is a value and passes this test.
    if (!email || !password || !events) return;
    nlohmann::json body = {{"email", *email},
                           {"password", encryptString_sha256(*password)},
                           {"app_codename", events->serverAppCodename()}};
    loginSend("login/", std::move(body), LoginStore::EmailOnly, email, std::nullopt, std::move(onSuccess),
              std::move(onError));
}

void RNMLoginManager::registerUser(const std::optional<std::string>& email, const std::optional<std::string>& password,
                                   const std::optional<std::string>& userName, Success onSuccess, Failure onError) {
    auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
    if (!email || !password || !events) return;
    // The user name isn't part of the request. It travels beside the body and goes into the
    // settings once the service accepts.
    nlohmann::json body = {{"email", *email},
                           {"password", encryptString_sha256(*password)},
                           {"app_codename", events->serverAppCodename()}};
    loginSend("register_user/", std::move(body), LoginStore::EmailAndName, email, userName, std::move(onSuccess),
              std::move(onError));
}

void RNMLoginManager::registerUserFacebook(const std::optional<std::string>& facebookID,
                                           const std::optional<std::string>& authToken,
                                           const std::optional<std::string>&, Success onSuccess, Failure onError) {
    auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
    // The third parameter is unnamed and has no effect on the request or on what is stored.
    if (!facebookID || !authToken || !events) return;
    nlohmann::json body = {{"facebook_id", *facebookID},
                           {"authtoken", *authToken},
                           {"app_codename", events->serverAppCodename()}};
    // This shares its path with registration by email; the fields of the body differ. No email or
    // name is handed over, so a success leaves the token as the only account value.
    loginSend("register_user/", std::move(body), LoginStore::Social, std::nullopt, std::nullopt, std::move(onSuccess),
              std::move(onError));
}

// No request is made, so this finishes before it returns and cannot fail; the failure block is
// ignored. The settings are cleared first, so the success block already sees the user as logged
// out.
void RNMLoginManager::logoutUser(Success onSuccess, Failure) {
    setUserDefault(std::nullopt, std::nullopt, std::nullopt);
    if (onSuccess) onSuccess();
}
