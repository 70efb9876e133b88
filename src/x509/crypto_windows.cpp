// Hashing and RSA verification with Windows CNG (bcrypt, bound on first use), so the executable
// needs nothing beyond Windows itself.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "win/handles.hpp"
#include "x509/crypto.hpp"
#include "x509/rsa_pkcs1.hpp"

namespace crypto {

namespace {

bool ok(NTSTATUS s) { return s >= 0; }

using qa::win::bcrypt;

qa::win::UniqueAlgorithm openAlgorithm(const wchar_t* id) {
    qa::win::UniqueAlgorithm a;
    if (!ok(bcrypt().BCryptOpenAlgorithmProvider(a.put(), id, nullptr, 0))) a.release();
    return a;
}

// The providers are opened once and kept for the life of the process.
const qa::win::UniqueAlgorithm& sha1Provider() {
    static const qa::win::UniqueAlgorithm a = openAlgorithm(BCRYPT_SHA1_ALGORITHM);
    return a;
}
const qa::win::UniqueAlgorithm& sha256Provider() {
    static const qa::win::UniqueAlgorithm a = openAlgorithm(BCRYPT_SHA256_ALGORITHM);
    return a;
}
const qa::win::UniqueAlgorithm& rsaProvider() {
    static const qa::win::UniqueAlgorithm a = openAlgorithm(BCRYPT_RSA_ALGORITHM);
    return a;
}

template <size_t N>
std::array<uint8_t, N> digest(const qa::win::UniqueAlgorithm& alg, std::span<const uint8_t> data) {
    std::array<uint8_t, N> out{};
    qa::win::UniqueBcryptHash h;
    bool good = alg && ok(bcrypt().BCryptCreateHash(alg.get(), h.put(), nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a 32-bit length: feed large inputs in pieces.
    while (good && !data.empty()) {
        const size_t n = std::min<size_t>(data.size(), ULONG_MAX);
        good =
            ok(bcrypt().BCryptHashData(h.get(), const_cast<PUCHAR>(data.data()), static_cast<ULONG>(n), 0));
        data = data.subspan(n);
    }
    good = good && ok(bcrypt().BCryptFinishHash(h.get(), out.data(), static_cast<ULONG>(N), 0));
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
    if (!in || !rsaProvider()) return false;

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

    qa::win::UniqueBcryptKey key;
    if (!ok(bcrypt().BCryptImportKeyPair(rsaProvider().get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, key.put(),
                                         blob.data(), static_cast<ULONG>(blob.size()), 0)))
        return false;
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return bcrypt().BCryptVerifySignature(key.get(), &padding, const_cast<PUCHAR>(digest.data()),
                                          static_cast<ULONG>(digest.size()),
                                          const_cast<PUCHAR>(signature.data()),
                                          static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1) == 0;
}

}  // namespace crypto
