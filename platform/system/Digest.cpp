#include "platform/system/Digest.h"

#include "platform/foundation/Log.h"

#include <glib.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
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

// GLib's checksums are plain functions; OpenSSL's would first set up its whole library (its
// configuration and providers, a few megabytes) for a digest of a few bytes.
std::string digestHex(GChecksumType type, std::string_view bytes) {
    gchar* text = g_compute_checksum_for_data(type, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    if (!text) {
        Log::warning("Digest: the digest could not be computed");
        return {};
    }
    std::string out(text);
    g_free(text);
    return out;
}

}  // namespace

std::string md5Hex(std::string_view bytes) { return digestHex(G_CHECKSUM_MD5, bytes); }

std::string sha256Hex(std::string_view bytes) { return digestHex(G_CHECKSUM_SHA256, bytes); }

std::string newUuidString() {
    std::array<unsigned char, 16> b{};
    // The kernel's generator, for the same reason.
    ssize_t got = -1;
    do {
        got = getrandom(b.data(), b.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(b.size())) {
        Log::warning("Digest: the kernel gave no random bytes; using the system's random device");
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
