#include "certstore/windows/signer.hpp"

#include <algorithm>
#include <cstring>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/status_failures.hpp"
#include "x509/der.hpp"

namespace certstore {

namespace {

// Longest INTEGER content accepted for r or s; the largest curves in use need 67 bytes.
constexpr size_t kMaxEcdsaInteger = 1024;

LPCWSTR cngAlgorithm(Hash hash) {
    switch (hash) {
        case Hash::SHA1:
            return BCRYPT_SHA1_ALGORITHM;
        case Hash::SHA256:
            return BCRYPT_SHA256_ALGORITHM;
        case Hash::SHA384:
            return BCRYPT_SHA384_ALGORITHM;
        case Hash::SHA512:
            return BCRYPT_SHA512_ALGORITHM;
        default:
            return nullptr;
    }
}

ALG_ID capiAlgorithm(Hash hash) {
    switch (hash) {
        case Hash::SHA1:
            return CALG_SHA1;
        case Hash::SHA256:
            return CALG_SHA_256;
        case Hash::SHA384:
            return CALG_SHA_384;
        case Hash::SHA512:
            return CALG_SHA_512;
        default:
            return 0;
    }
}

std::unexpected<qa::Error> plain(const char* message) { return qa::fail(qa::plainError(message)); }

// A provider that reports more than it was given, or nothing at all, has not produced a signature.
qa::Result<void> checkWritten(const qa::Bytes& sig, DWORD written) {
    if (written == 0 || written > sig.size()) return plain("provider returned a signature of invalid length");
    return {};
}

void appendInteger(qa::Bytes& out, std::span<const uint8_t> value) {
    while (!value.empty() && value.front() == 0) value = value.subspan(1);
    const bool pad = value.empty() || (value.front() & 0x80) != 0;
    x509::der::appendHeader(out, x509::der::tag::integer, value.size() + (pad ? 1 : 0));
    if (pad) out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
}

// A CryptoAPI provider parameter that is a NUL-terminated ANSI text.
qa::Result<std::string> provTextParam(HCRYPTPROV prov, DWORD param, const char* what) {
    DWORD size = 0;
    if (!calls().CryptGetProvParam(prov, param, nullptr, &size, 0)) return qa::fail(lastError(what));
    std::string text(size, '\0');
    if (!calls().CryptGetProvParam(prov, param, reinterpret_cast<BYTE*>(text.data()), &size, 0))
        return qa::fail(lastError(what));
    text.resize(std::min<size_t>(size, text.size()));
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

qa::Result<qa::Bytes> encodeEcdsaSignature(std::span<const uint8_t> r, std::span<const uint8_t> s) {
    if (r.size() > kMaxEcdsaInteger || s.size() > kMaxEcdsaInteger)
        return plain("integer too long for an ECDSA signature");
    qa::Bytes body;
    appendInteger(body, r);
    appendInteger(body, s);
    qa::Bytes out;
    x509::der::appendHeader(out, x509::der::tag::sequence, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

qa::Result<std::shared_ptr<winPrivateKey>> newWinPrivateKey(PCCERT_CONTEXT context,
                                                            const x509::PublicKey* publicKey) {
    if (!publicKey) return plain("nil public key");
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    // Without the silent flag, so that the key's provider may ask the user for a PIN.
    if (!calls().CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr,
                                                   &handle, &keySpec, &mustFree)) {
        return qa::fail(lastError("failed to get private key for certificate"));
    }
    // A handle that the caller must not free belongs to the context's cache; it is neither used
    // nor released here.
    if (mustFree != TRUE) return plain("CryptAcquireCertificatePrivateKey set mustFree");
    if (keySpec == CERT_NCRYPT_KEY_SPEC) return std::make_shared<winPrivateKey>(*publicKey, 0, handle, 0);
    return std::make_shared<winPrivateKey>(*publicKey, handle, 0, keySpec);
}

qa::Result<qa::Bytes> winPrivateKey::Sign(std::span<const uint8_t> digest, Hash hash) {
    auto signature = signHash(digest, hash);
    // The status of a failed signature says which key failure it is.
    if (!signature) return qa::fail(withWindowsStatus(signature.error()));
    return signature;
}

qa::Result<qa::Bytes> winPrivateKey::signHash(std::span<const uint8_t> digest, Hash hash) {
    if (capiProv_) return capiSignHash(hash, digest);
    if (cngHandle_) return cngSignHash(hash, digest);
    return plain("bad private key");
}

qa::Result<qa::Bytes> winPrivateKey::cngSignHash(Hash hash, std::span<const uint8_t> digest) {
    if (digest.size() != digestLength(hash)) return plain("bad digest for hash");

    BCRYPT_PKCS1_PADDING_INFO pkcs1{};
    void* padding = nullptr;
    DWORD flags = 0;
    if (publicKey_.type == x509::KeyType::rsa) {
        pkcs1.pszAlgId = cngAlgorithm(hash);
        if (!pkcs1.pszAlgId) return qa::fail(errUnsupportedHashAlgorithm);
        padding = &pkcs1;
        flags = BCRYPT_PAD_PKCS1;
    }
    // Any other kind of key signs the digest as given; the hash served for the length check.

    // The call does not write through the digest pointer; the SDK declares it non-const.
    auto* value = const_cast<BYTE*>(digest.data());
    const auto valueLen = static_cast<DWORD>(digest.size());
    DWORD size = 0;
    SECURITY_STATUS st =
        calls().NCryptSignHash(cngHandle_.get(), padding, value, valueLen, nullptr, 0, &size, flags);
    if (st != 0) return qa::fail(qa::wrapError("failed to get signature length", checkStatus(st)));
    if (size == 0) return plain("provider returned a signature of invalid length");

    qa::Bytes sig(size);
    DWORD written = 0;
    st =
        calls().NCryptSignHash(cngHandle_.get(), padding, value, valueLen, sig.data(), size, &written, flags);
    if (st != 0) return qa::fail(qa::wrapError("failed to sign digest", checkStatus(st)));
    if (auto ok = checkWritten(sig, written); !ok) return qa::fail(ok.error());
    if (publicKey_.type == x509::KeyType::rsa) {
        // An RSA signature is as long as the modulus. A provider that drops the leading zero bytes
        // of the big-endian value writes fewer: put them back in front.
        std::fill(sig.begin() + written, sig.end(), 0);
        std::rotate(sig.begin(), sig.begin() + written, sig.end());
    } else {
        sig.resize(written);
    }

    if (publicKey_.type == x509::KeyType::ecdsa) {
        // CNG gives r and s as two big-endian halves of equal length.
        if (sig.size() % 2 != 0) return plain("bad ecdsa signature from CNG");
        const size_t half = sig.size() / 2;
        auto der = encodeEcdsaSignature(std::span(sig).first(half), std::span(sig).subspan(half));
        if (!der) return qa::fail(qa::wrapError("failed to ASN.1 encode EC signature", der.error()));
        return std::move(*der);
    }
    return sig;
}

qa::Result<qa::Bytes> winPrivateKey::capiSignHash(Hash hash, std::span<const uint8_t> digest) {
    const size_t length = digestLength(hash);
    if (digest.size() != length) return plain("bad digest for hash");
    const ALG_ID alg = capiAlgorithm(hash);
    if (alg == 0) return qa::fail(errUnsupportedHashAlgorithm);

    HCRYPTHASH raw = 0;
    if (!calls().CryptCreateHash(capiProv_.get(), alg, 0, 0, &raw)) {
        qa::Error e = lastError("failed to create hash");
        if (hasCode(e, status(NTE_BAD_ALGID))) return qa::fail(errUnsupportedHashAlgorithm);
        return qa::fail(std::move(e));
    }
    const UniqueHash hashObject(raw);

    BYTE sizeBytes[4] = {};
    DWORD sizeLen = sizeof sizeBytes;
    if (!calls().CryptGetHashParam(hashObject.get(), HP_HASHSIZE, sizeBytes, &sizeLen, 0))
        return qa::fail(lastError("failed to get hash size"));
    uint32_t hashSize = 0;
    std::memcpy(&hashSize, sizeBytes, sizeof hashSize);
    if (hashSize != length) return plain("invalid CryptoAPI hash");

    if (!calls().CryptSetHashParam(hashObject.get(), HP_HASHVAL, digest.data(), 0))
        return qa::fail(lastError("failed to set hash digest"));

    // Flags 0: the signature covers the hash's algorithm identifier (no CRYPT_NOHASHOID).
    DWORD size = 0;
    if (!calls().CryptSignHashA(hashObject.get(), keySpec_, nullptr, 0, nullptr, &size))
        return qa::fail(lastError("failed to get signature length"));
    if (size == 0) return plain("provider returned a signature of invalid length");

    qa::Bytes sig(size);
    DWORD written = size;
    if (!calls().CryptSignHashA(hashObject.get(), keySpec_, nullptr, 0, sig.data(), &written))
        return qa::fail(lastError("failed to sign digest"));
    if (auto ok = checkWritten(sig, written); !ok) return qa::fail(ok.error());

    // CryptoAPI writes the signature least significant byte first; PKCS #1 is big-endian. The
    // signature keeps the sizing call's length, the modulus length: a provider that leaves out the
    // most significant zero bytes writes fewer, and the zeroed rest of the buffer becomes, once
    // reversed, the leading zeros.
    std::fill(sig.begin() + written, sig.end(), 0);
    std::reverse(sig.begin(), sig.end());
    return sig;
}

void winPrivateKey::Close() {
    cngHandle_.reset();
    capiProv_.reset();
}

qa::Error winPrivateKey::Delete() {
    if (cngHandle_) {
        const SECURITY_STATUS st = calls().NCryptDeleteKey(cngHandle_.get(), 0);
        if (st != 0) return qa::wrapError("failed to delete key", checkStatus(st));
        cngHandle_.release();  // a successful NCryptDeleteKey has freed the handle
        return nullptr;
    }
    if (capiProv_) {
        auto container = provTextParam(capiProv_.get(), PP_CONTAINER, "failed to get key container name");
        if (!container) return container.error();
        auto provider = provTextParam(capiProv_.get(), PP_NAME, "failed to get key provider name");
        if (!provider) return provider.error();
        BYTE typeBytes[4] = {};
        DWORD typeLen = sizeof typeBytes;
        if (!calls().CryptGetProvParam(capiProv_.get(), PP_PROVTYPE, typeBytes, &typeLen, 0))
            return lastError("failed to get key provider type");
        DWORD type = 0;
        std::memcpy(&type, typeBytes, sizeof type);
        // Our handle goes first: a provider may write a container back when a handle on it is
        // released. With CRYPT_DELETEKEYSET the call deletes the container and hands out no handle.
        capiProv_.reset();
        HCRYPTPROV unused = 0;
        if (!calls().CryptAcquireContextA(&unused, container->c_str(), provider->c_str(), type,
                                          CRYPT_DELETEKEYSET))
            return lastError("failed to delete key");
        return nullptr;
    }
    return qa::plainError("bad private key");
}

}  // namespace certstore
