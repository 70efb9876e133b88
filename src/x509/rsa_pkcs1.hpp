// Shared pieces of RSASSA-PKCS1-v1_5 verification with SHA-256: the size rules both platform
// back ends apply before any arithmetic, and the encoded message the signature must open to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/erro.hpp"

namespace crypto::pkcs1 {

// Keys above 16384 bits are refused, as the platforms' own providers do, so that a hostile key
// cannot make one verification arbitrarily slow.
inline constexpr size_t maxModulusBytes = 2048;

// DigestInfo prefix of SHA-256 (RFC 8017, section 9.2, note 1).
inline constexpr uint8_t sha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The number without its leading zero bytes.
inline std::span<const uint8_t> stripZeros(std::span<const uint8_t> v) {
    while (!v.empty() && v[0] == 0) v = v.subspan(1);
    return v;
}

// Key and signature after the size checks: modulus and exponent without leading zeros, and a
// signature exactly as long as the modulus. nullopt when verification must fail on sizes alone.
struct Inputs {
    std::span<const uint8_t> modulus;
    std::span<const uint8_t> exponent;
};
inline std::optional<Inputs> checkSizes(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                                        std::span<const uint8_t> digest, std::span<const uint8_t> signature) {
    Inputs in{stripZeros(modulus), stripZeros(exponent)};
    const size_t k = in.modulus.size();
    if (digest.size() != 32 || in.exponent.empty() || k > maxModulusBytes) return std::nullopt;
    // The encoded message needs at least 8 bytes of 0xFF padding besides its three fixed bytes.
    if (k < sizeof(sha256Prefix) + 32 + 11 || signature.size() != k) return std::nullopt;
    if (in.exponent.size() > k) return std::nullopt;
    return in;
}

// EM = 0x00 0x01 0xFF... 0x00 DigestInfo(digest), k bytes long (k as checked above).
qa::Bytes encodedMessage(size_t k, std::span<const uint8_t> digest);

}  // namespace crypto::pkcs1
