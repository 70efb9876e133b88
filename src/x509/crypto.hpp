// Hashing, Base64 and RSA PKCS #1 v1.5 verification. Base64 is portable code; hashing and
// verification use OpenSSL on Linux and BCrypt on Windows.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"

namespace crypto {

using qa::Bytes;

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data);
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);

// Standard Base64 (RFC 4648, "+" and "/"), padded with "=".
std::string b64(std::span<const uint8_t> data);
// Strict decoding: standard alphabet, padding required, no white space, zero bits after the last
// byte (so each byte string has exactly one text); nullopt when invalid.
std::optional<Bytes> b64Decode(std::string_view text);

// Upper- or lower-case hexadecimal of the bytes.
std::string hexUpper(std::span<const uint8_t> data);
std::string hexLower(std::span<const uint8_t> data);

// RSASSA-PKCS1-v1_5 with SHA-256 over a 32-byte digest. Keys shorter than 1024 bits are accepted.
bool verifyRsaSha256(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> digest, std::span<const uint8_t> signature);

}  // namespace crypto
