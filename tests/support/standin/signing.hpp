// What the stand-in's key providers are and how their keys sign (OpenSSL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "objects.hpp"

namespace certstore::standin {

inline constexpr const char* kDefaultProvider = "Microsoft Software Key Storage Provider";
inline constexpr const char* kAesProvider = "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr const char* kLegacyProvider = "Microsoft Enhanced Cryptographic Provider v1.0";

// A key storage provider (CNG handles) rather than a CryptoAPI provider.
bool isCngProvider(const std::string& name);
// The first CryptoAPI providers know MD5 and SHA-1 only; the others also the SHA-2 family.
bool capiKnowsSha2(const std::string& name);
DWORD capiProviderType(const std::string& name);

const EVP_MD* mdForAlg(ALG_ID alg);
const EVP_MD* mdForName(const char16_t* name);
bool isRsa(EVP_PKEY* k);
bool isEc(EVP_PKEY* k);

// PKCS #1 v1.5 with the DigestInfo of `md`, or over the bare value when `md` is null; exactly
// `outLen` bytes, big-endian.
bool rsaSign(EVP_PKEY* k, const EVP_MD* md, const uint8_t* value, size_t len, uint8_t* out, size_t outLen);
// ECDSA as CNG gives it: r and s big-endian, each `half` bytes long.
bool ecdsaSign(EVP_PKEY* k, const uint8_t* value, size_t len, uint8_t* out, size_t half);

}  // namespace certstore::standin
