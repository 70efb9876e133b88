/*
 * Maps provider names and algorithm identifiers to OpenSSL digests, and produces raw signatures in
 * the byte layouts that the platform's signing calls return. The name predicates decide whether a
 * provider is treated as CNG or CryptoAPI and whether a CryptoAPI provider accepts SHA-2. mdForAlg
 * and mdForName turn ALG_ID values and CNG algorithm names into EVP_MD, returning null for
 * anything else. rsaSign and ecdsaSign sign an already computed digest into a caller buffer whose
 * size the caller has already derived from the key.
 */
#include "signing.hpp"

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <memory>
#include <string_view>
#include <vector>

namespace certstore::standin {

namespace {
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
}

bool isCngProvider(const std::string& name) {
    // Any name containing "Key Storage Provider" counts as CNG, as does the one exact name below;
    // every other name goes to CryptoAPI.
    return name.find("Key Storage Provider") != std::string::npos ||
           name == "Microsoft Platform Crypto Provider";
}

bool capiKnowsSha2(const std::string& name) {
    // SHA-2 support is assumed for every provider except the three names listed.
    return name != "Microsoft Base Cryptographic Provider v1.0" && name != kLegacyProvider &&
           name != "Microsoft Strong Cryptographic Provider";
}

DWORD capiProviderType(const std::string& name) {
    // Only the AES provider gets PROV_RSA_AES; every other name, including unknown ones, gets
    // PROV_RSA_FULL.
    return name == kAesProvider ? PROV_RSA_AES : PROV_RSA_FULL;
}

const EVP_MD* mdForAlg(ALG_ID alg) {
    switch (alg) {
        case CALG_MD5:
            return EVP_md5();
        case CALG_SHA1:
            return EVP_sha1();
        case CALG_SHA_256:
            return EVP_sha256();
        case CALG_SHA_384:
            return EVP_sha384();
        case CALG_SHA_512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

const EVP_MD* mdForName(const char16_t* name) {
    const std::u16string_view n(name);
    if (n == u"MD5") return EVP_md5();
    if (n == u"SHA1") return EVP_sha1();
    if (n == u"SHA256") return EVP_sha256();
    if (n == u"SHA384") return EVP_sha384();
    if (n == u"SHA512") return EVP_sha512();
    // Names are compared exactly, so "sha256" or "SHA-256" gives null.
    return nullptr;
}

bool isRsa(EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA; }
bool isEc(EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == EVP_PKEY_EC; }

bool rsaSign(EVP_PKEY* k, const EVP_MD* md, const uint8_t* value, size_t len, uint8_t* out, size_t outLen) {
    UniquePkeyCtx ctx(EVP_PKEY_CTX_new(k, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return false;
    // With no digest, value is padded and signed as given. With a digest, OpenSSL requires value
    // to be that digest's length and adds the DigestInfo prefix itself.
    if (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) return false;
    size_t n = outLen;
    // n must come back equal to outLen, the key size the caller passed in, so a shorter result
    // counts as a failure.
    return EVP_PKEY_sign(ctx.get(), out, &n, value, len) > 0 && n == outLen;
}

bool ecdsaSign(EVP_PKEY* k, const uint8_t* value, size_t len, uint8_t* out, size_t half) {
    UniquePkeyCtx ctx(EVP_PKEY_CTX_new(k, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return false;
    size_t derLen = 0;
    // The first call, with a null output, gives the maximum DER length; the second call sets the
    // actual length, which can be shorter.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &derLen, value, len) <= 0) return false;
    std::vector<uint8_t> der(derLen);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, value, len) <= 0) return false;
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)), ECDSA_SIG_free);
    if (!sig) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // BN_bn2binpad left-pads each integer with zeros to half bytes and returns -1 if the integer
    // does not fit, so the output is r followed by s, each exactly half bytes.
    return BN_bn2binpad(r, out, static_cast<int>(half)) == static_cast<int>(half) &&
           BN_bn2binpad(s, out + half, static_cast<int>(half)) == static_cast<int>(half);
}

}  // namespace certstore::standin
