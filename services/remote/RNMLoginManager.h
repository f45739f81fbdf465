#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// The account client: login, registration by e-mail or social-network id, and logout, against
// the catalogue service through the usage events manager's request methods. The account token is
// kept in the credential store; the password goes out only as its digest.
//
// Threads: the main thread only (the delayed sends and the replies run there).
class RNMLoginManager {
public:
    using Success = std::function<void()>;
    // The HTTP error, or nothing when the service answered with an error code.
    using Failure = std::function<void(const std::optional<platform::Error>& error)>;

    static void loginUser(const std::optional<std::string>& email, const std::optional<std::string>& password,
                          Success onSuccess, Failure onError);
    static void registerUser(const std::optional<std::string>& email, const std::optional<std::string>& password,
                             const std::optional<std::string>& userName, Success onSuccess, Failure onError);
    static void registerUserFacebook(const std::optional<std::string>& facebookID,
                                     const std::optional<std::string>& authToken,
                                     const std::optional<std::string>& userName, Success onSuccess, Failure onError);
    static void logoutUser(Success onSuccess, Failure onError);
    static void setUserDefault(const std::optional<std::string>& userToken, const std::optional<std::string>& userEmail,
                               const std::optional<std::string>& userName);
    // Lower-case hexadecimal SHA-256 of the text's bytes (UTF-8 for texts beyond ASCII).
    static std::string encryptString_sha256(const std::string& text);
    // Whether a service code means success: exactly the number 0.
    static bool errorCode(const nlohmann::json& code);
};
