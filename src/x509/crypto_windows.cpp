// Hashing and RSA verification with Windows CNG (bcrypt), so the executable needs nothing beyond
// Windows itself.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "x509/crypto.hpp"
#include "x509/rsa_pkcs1.hpp"

namespace crypto {

namespace {

bool ok(NTSTATUS s) { return s >= 0; }

class Algorithm {
public:
    explicit Algorithm(const wchar_t* id) {
        if (!ok(BCryptOpenAlgorithmProvider(&h_, id, nullptr, 0))) h_ = nullptr;
    }
    ~Algorithm() {
        if (h_) BCryptCloseAlgorithmProvider(h_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return h_; }

private:
    BCRYPT_ALG_HANDLE h_ = nullptr;
};

class Hash {
public:
    explicit Hash(BCRYPT_ALG_HANDLE alg) {
        if (!alg || !ok(BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0))) h_ = nullptr;
    }
    ~Hash() {
        if (h_) BCryptDestroyHash(h_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    BCRYPT_HASH_HANDLE get() const { return h_; }

private:
    BCRYPT_HASH_HANDLE h_ = nullptr;
};

class Key {
public:
    Key() = default;
    ~Key() {
        if (h_) BCryptDestroyKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    BCRYPT_KEY_HANDLE* out() { return &h_; }
    BCRYPT_KEY_HANDLE get() const { return h_; }

private:
    BCRYPT_KEY_HANDLE h_ = nullptr;
};

// The providers are opened once and kept for the life of the process.
const Algorithm& sha1Provider() {
    static const Algorithm a(BCRYPT_SHA1_ALGORITHM);
    return a;
}
const Algorithm& sha256Provider() {
    static const Algorithm a(BCRYPT_SHA256_ALGORITHM);
    return a;
}
const Algorithm& rsaProvider() {
    static const Algorithm a(BCRYPT_RSA_ALGORITHM);
    return a;
}

template <size_t N>
std::array<uint8_t, N> digest(const Algorithm& alg, std::span<const uint8_t> data) {
    std::array<uint8_t, N> out{};
    Hash h(alg.get());
    bool good = h.get() != nullptr;
    // BCryptHashData takes a 32-bit length: feed large inputs in pieces.
    while (good && !data.empty()) {
        const size_t n = std::min<size_t>(data.size(), ULONG_MAX);
        good = ok(BCryptHashData(h.get(), const_cast<PUCHAR>(data.data()), static_cast<ULONG>(n), 0));
        data = data.subspan(n);
    }
    good = good && ok(BCryptFinishHash(h.get(), out.data(), static_cast<ULONG>(N), 0));
    // SHA-1 and SHA-256 are part of every Windows since Vista; without them nothing this program
    // does can be trusted, so it stops rather than hand out a wrong digest.
    if (!good) std::abort();
    return out;
}

}  // namespace

std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) { return digest<20>(sha1Provider(), data); }

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) { return digest<32>(sha256Provider(), data); }

bool verifyRsaSha256(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> digest, std::span<const uint8_t> signature) {
    const auto in = pkcs1::checkSizes(modulus, exponent, digest, signature);
    if (!in || !rsaProvider().get()) return false;

    // BCRYPT_RSAKEY_BLOB, then the exponent and the modulus, both big-endian.
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
    unsigned top = 0;
    for (uint8_t b = in->modulus[0]; b; b >>= 1) ++top;
    header.BitLength = static_cast<ULONG>((in->modulus.size() - 1) * 8 + top);
    header.cbPublicExp = static_cast<ULONG>(in->exponent.size());
    header.cbModulus = static_cast<ULONG>(in->modulus.size());
    qa::Bytes blob(sizeof header + in->exponent.size() + in->modulus.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, in->exponent.data(), in->exponent.size());
    std::memcpy(blob.data() + sizeof header + in->exponent.size(), in->modulus.data(), in->modulus.size());

    Key key;
    if (!ok(BCryptImportKeyPair(rsaProvider().get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, key.out(), blob.data(),
                                static_cast<ULONG>(blob.size()), 0)))
        return false;
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return BCryptVerifySignature(key.get(), &padding, const_cast<PUCHAR>(digest.data()),
                                 static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                                 static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1) == 0;
}

}  // namespace crypto
