// Hashing and RSA verification with OpenSSL's libcrypto.
//
// The RSA public operation is done here with BN_mod_exp and the result compared with the one
// valid encoding, instead of going through EVP: that keeps keys shorter than 1024 bits working
// whatever security level the library is configured with, and accepts exactly one message per
// digest.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <memory>

#include "x509/crypto.hpp"
#include "x509/rsa_pkcs1.hpp"

namespace crypto {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn toBn(std::span<const uint8_t> bytes) {
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) {
    std::array<uint8_t, 20> out;
    SHA1(data.data(), data.size(), out.data());
    return out;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) {
    std::array<uint8_t, 32> out;
    SHA256(data.data(), data.size(), out.data());
    return out;
}

bool verifyRsaSha256(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> digest, std::span<const uint8_t> signature) {
    const auto in = pkcs1::checkSizes(modulus, exponent, digest, signature);
    if (!in) return false;
    const size_t k = in->modulus.size();

    Bn n = toBn(in->modulus), e = toBn(in->exponent), s = toBn(signature), m(BN_new());
    BnCtx ctx(BN_CTX_new());
    if (!n || !e || !s || !m || !ctx) return false;
    // The signature representative must be below the modulus.
    if (BN_cmp(s.get(), n.get()) >= 0) return false;
    if (BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()) != 1) return false;

    qa::Bytes em(k);
    if (BN_bn2binpad(m.get(), em.data(), static_cast<int>(k)) != static_cast<int>(k)) return false;
    const qa::Bytes expected = pkcs1::encodedMessage(k, digest);
    return CRYPTO_memcmp(em.data(), expected.data(), k) == 0;
}

}  // namespace crypto
