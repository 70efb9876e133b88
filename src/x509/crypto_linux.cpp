// Hashing and RSA verification with the system's OpenSSL libcrypto.
//
// libcrypto is opened by its soname on the first call, not linked: a browser starts the host
// afresh for every session, and a "ping" or most "listar" answers never hash or verify, so the
// start does not pay for mapping and relocating it. Being the system's library, it receives the
// distribution's security fixes; the package depends on it (libssl3).
//
// The RSA public operation is done here with BN_mod_exp and the result compared with the one
// valid encoding, instead of going through EVP: that keeps keys shorter than 1024 bits working
// whatever security level the library is configured with, and accepts exactly one message per
// digest.
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "x509/crypto.hpp"
#include "x509/rsa_pkcs1.hpp"

namespace crypto {

namespace {

// The libcrypto functions in use, resolved once. The types come from OpenSSL's own declarations.
#define QA_LIBCRYPTO_FUNCOES(X) \
    X(SHA1)                     \
    X(SHA256)                   \
    X(BN_bin2bn)                \
    X(BN_bn2binpad)             \
    X(BN_new)                   \
    X(BN_free)                  \
    X(BN_cmp)                   \
    X(BN_CTX_new)               \
    X(BN_CTX_free)              \
    X(BN_mod_exp)               \
    X(CRYPTO_memcmp)

struct ApiCrypto {
#define QA_MEMBRO(nome) decltype(&::nome) nome;
    QA_LIBCRYPTO_FUNCOES(QA_MEMBRO)
#undef QA_MEMBRO
};

// The soname of OpenSSL 3's libcrypto; the package depends on libssl3, which ships it.
constexpr const char* libcryptoSoname = "libcrypto.so.3";

const ApiCrypto& api() {
    static const char* falha = "funções ausentes";
    static const ApiCrypto* resolvida = []() -> const ApiCrypto* {
        // Kept open for the life of the process.
        void* lib = dlopen(libcryptoSoname, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            if (const char* e = dlerror()) falha = e;
            return nullptr;
        }
        static ApiCrypto a;
        bool completa = true;
#define QA_RESOLVE(nome)                                                 \
    a.nome = reinterpret_cast<decltype(a.nome)>(dlsym(lib, #nome)); \
    completa = completa && a.nome != nullptr;
        QA_LIBCRYPTO_FUNCOES(QA_RESOLVE)
#undef QA_RESOLVE
        return completa ? &a : nullptr;
    }();
    if (!resolvida) {
        // Hashing has no way to fail: without the library the installation is broken (the package
        // depends on it), and the host stops rather than answer with a wrong digest.
        std::fprintf(stderr, "quillar-assinador: não foi possível carregar %s (%s)\n", libcryptoSoname, falha);
        std::abort();
    }
    return *resolvida;
}

struct BnFree {
    void operator()(BIGNUM* b) const { api().BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { api().BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn toBn(std::span<const uint8_t> bytes) {
    return Bn(api().BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) {
    std::array<uint8_t, 20> out;
    api().SHA1(data.data(), data.size(), out.data());
    return out;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) {
    std::array<uint8_t, 32> out;
    api().SHA256(data.data(), data.size(), out.data());
    return out;
}

bool verifyRsaSha256(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> digest, std::span<const uint8_t> signature) {
    const auto in = pkcs1::checkSizes(modulus, exponent, digest, signature);
    if (!in) return false;
    const size_t k = in->modulus.size();
    const ApiCrypto& c = api();

    Bn n = toBn(in->modulus), e = toBn(in->exponent), s = toBn(signature), m(c.BN_new());
    BnCtx ctx(c.BN_CTX_new());
    if (!n || !e || !s || !m || !ctx) return false;
    // The signature representative must be below the modulus.
    if (c.BN_cmp(s.get(), n.get()) >= 0) return false;
    if (c.BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()) != 1) return false;

    qa::Bytes em(k);
    if (c.BN_bn2binpad(m.get(), em.data(), static_cast<int>(k)) != static_cast<int>(k)) return false;
    const qa::Bytes expected = pkcs1::encodedMessage(k, digest);
    return c.CRYPTO_memcmp(em.data(), expected.data(), k) == 0;
}

}  // namespace crypto
