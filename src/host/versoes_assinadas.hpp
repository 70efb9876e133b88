// The published version file is signed by the publisher's offline release key: RSA 3072,
// RSASSA-PKCS1-v1_5 over SHA-256 of the file's exact bytes, the detached signature published beside
// it at the file's address + ".sig". RSA with PKCS #1 v1.5 because both verifiers the product
// already uses (BCrypt on Windows, libcrypto on Linux) check it the same deterministic way, and the
// Windows one is known to work under Wine; 3072 bits for a key meant to outlive several releases.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/erro.hpp"

namespace host {

// The signature's length: the modulus of a 3072-bit key.
inline constexpr size_t kBytesAssinaturaVersoes = 384;
// The signature file is small; anything larger is not one.
inline constexpr int64_t kLimiteAssinaturaVersoes = 4096;

// The signature file: the signature in standard Base64 (padded, no white space), optionally
// followed by one line feed; nothing else. nullopt when it is not exactly that.
std::optional<qa::Bytes> lerArquivoAssinatura(std::span<const uint8_t> arquivo);

// Whether `assinatura` is the release key's signature of exactly `arquivo`. False when the build
// carries no release key, or one that is not an RSA key of 3072 bits.
bool assinadoPeloEditor(std::span<const uint8_t> arquivo, std::span<const uint8_t> assinatura);

// A published version: three decimal numbers joined by dots, each of 1 to 5 digits, nothing else
// (no sign, space, line feed or fourth part). nullopt otherwise.
std::optional<std::array<uint32_t, 3>> versaoEstrita(std::string_view texto);

}  // namespace host
