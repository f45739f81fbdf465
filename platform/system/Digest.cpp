#include "platform/system/Digest.h"

#include "platform/foundation/Log.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace platform {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size, const char* digits) {
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

std::string digestHex(const EVP_MD* type, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, type, nullptr)) {
        Log::error("Digest: the digest could not be computed");
        return {};
    }
    return hex(digest, size, "0123456789abcdef");
}

}  // namespace

std::string md5Hex(std::string_view bytes) { return digestHex(EVP_md5(), bytes); }

std::string sha256Hex(std::string_view bytes) { return digestHex(EVP_sha256(), bytes); }

std::string newUuidString() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        Log::warning("Digest: OpenSSL gave no random bytes; using the system's random device");
        std::random_device device;
        for (auto& byte : b) byte = static_cast<unsigned char>(device());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    const char* digits = "0123456789ABCDEF";
    return hex(&b[0], 4, digits) + "-" + hex(&b[4], 2, digits) + "-" + hex(&b[6], 2, digits) + "-" +
           hex(&b[8], 2, digits) + "-" + hex(&b[10], 6, digits);
}

}  // namespace platform
