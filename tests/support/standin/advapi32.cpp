// advapi32 as the component uses it: CryptoAPI provider handles, hash objects and signing, and
// the deletion of a key container.
#include <algorithm>
#include <cstring>

#include "standin/standin.hpp"
#include "files.hpp"
#include "ops.hpp"
#include "signing.hpp"

namespace certstore::standin {

namespace {

// The parameter number under which cryptGetHashParam returns the hash's ALG_ID.
constexpr DWORD kHpAlgid = 1;

// A CryptoAPI provider handle: a key object that is not a CNG key.
KeyObject* capiKeyOf(HCRYPTPROV prov) {
    // A CNG key is also a key object, so it is filtered out here. Every CryptoAPI call below then
    // rejects an NCrypt handle with kNteBadUid.
    KeyObject* k = keyOf(prov);
    return (k && !k->cng) ? k : nullptr;
}

}  // namespace

// Only keyless hashes with no flags are supported. The hash object takes the provider's key and
// provider name, so signing later reads them from the hash and not from the provider handle.
BOOL cryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* out) {
    KeyObject* k = capiKeyOf(prov);
    if (!k || !out) return failWith(kNteBadUid, FALSE);
    if (key != 0) return failWith(kNteBadKey, FALSE);
    if (flags != 0) return failWith(kNteBadFlags, FALSE);
    const EVP_MD* md = mdForAlg(alg);
    const bool sha2 = alg == CALG_SHA_256 || alg == CALG_SHA_384 || alg == CALG_SHA_512;
    // SHA-2 algorithms also need a provider that capiKnowsSha2 accepts. Any other algorithm only
    // needs to be known to mdForAlg.
    if (!md || (sha2 && !capiKnowsSha2(k->info.provider))) return failWith(kNteBadAlgid, FALSE);
    auto h = std::make_unique<HashObject>();
    h->pkey = k->pkey;
    h->provider = k->info.provider;
    h->alg = alg;
    // Nothing is ever digested here. The value is a zero-filled buffer of digest length (32 bytes
    // for SHA-256) that cryptSetHashParam fills in.
    h->value.resize(static_cast<size_t>(EVP_MD_get_size(md)));
    // The caller owns the object until CryptDestroyHash.
    *out = reinterpret_cast<HCRYPTHASH>(h.release());
    return TRUE;
}

BOOL cryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* len, DWORD flags) {
    HashObject* h = hashOf(hash);
    if (!h) return failWith(kNteBadHash, FALSE);
    if (flags != 0) return failWith(kNteBadFlags, FALSE);
    // The length is the digest size fixed by cryptCreateHash.
    const auto size = static_cast<DWORD>(h->value.size());
    switch (param) {
        case HP_HASHSIZE:
            return copyOut(&size, sizeof size, data, len);
        case kHpAlgid:
            return copyOut(&h->alg, sizeof h->alg, data, len);
        case HP_HASHVAL:
            // Before cryptSetHashParam is called, this returns the zero bytes left by the resize.
            return copyOut(h->value.data(), size, data, len);
        default:
            return failWith(kNteBadType, FALSE);
    }
}

BOOL cryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) {
    HashObject* h = hashOf(hash);
    if (!h) return failWith(kNteBadHash, FALSE);
    if (flags != 0) return failWith(kNteBadFlags, FALSE);
    if (param != HP_HASHVAL) return failWith(kNteBadType, FALSE);
    if (!data) return failWith(kErrorInvalidParameter, FALSE);
    std::memcpy(h->value.data(), data, h->value.size());  // the provider reads one hash length
    // cryptSignHashA checks this flag and refuses an unset hash with kNteBadHash.
    h->valueSet = true;
    return TRUE;
}

// The description argument is ignored. keySpec is only checked to be one of the two values and is
// not matched against the key.
BOOL cryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR, DWORD flags, BYTE* sig, DWORD* len) {
    HashObject* h = hashOf(hash);
    if (!h || !len) return failWith(kNteBadHash, FALSE);
    if ((flags & ~CRYPT_NOHASHOID) != 0) return failWith(kNteBadFlags, FALSE);
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return failWith(kNteNoKey, FALSE);
    if (!isRsa(h->pkey.get())) return failWith(kNteBadKey, FALSE);
    if (!h->valueSet) return failWith(kNteBadHash, FALSE);
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    const auto size = static_cast<DWORD>(EVP_PKEY_get_size(h->pkey.get()));
    // A null buffer is a size query and succeeds after reporting the length.
    if (!sig) {
        *len = size;
        return TRUE;
    }
    if (*len < size) {
        *len = size;
        return failWith(kErrorMoreData, FALSE);
    }
    // With CRYPT_NOHASHOID, rsaSign gets no digest algorithm for the value it signs.
    const EVP_MD* md = (flags & CRYPT_NOHASHOID) ? nullptr : mdForAlg(h->alg);
    if (!rsaSign(h->pkey.get(), md, h->value.data(), h->value.size(), sig, size))
        return failWith(kNteBadData, FALSE);
    std::reverse(sig, sig + size);  // CryptoAPI's byte order: least significant first
    *len = size;
    return TRUE;
}

BOOL cryptDestroyHash(HCRYPTHASH hash) {
    HashObject* h = hashOf(hash);
    if (!h) return failWith(kNteBadHash, FALSE);
    // The unique_ptr takes the object and deletes it at the end of the call. The handle is invalid
    // afterwards.
    std::unique_ptr<HashObject> owned(h);
    return TRUE;
}

BOOL cryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
    KeyObject* k = capiKeyOf(prov);
    if (!k) return failWith(kNteBadUid, FALSE);
    if (flags != 0) return failWith(kNteBadFlags, FALSE);
    // Deleting the key object ends the provider handle.
    std::unique_ptr<KeyObject> owned(k);
    return TRUE;
}

BOOL cryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* len, DWORD flags) {
    KeyObject* k = capiKeyOf(prov);
    if (!k) return failWith(kNteBadUid, FALSE);
    if (flags != 0) return failWith(kNteBadFlags, FALSE);
    switch (param) {
        case PP_CONTAINER:
            // The names are returned with their terminating NUL, hence the size + 1.
            return copyOut(k->info.container.c_str(), static_cast<DWORD>(k->info.container.size() + 1), data,
                           len);
        case PP_NAME:
            return copyOut(k->info.provider.c_str(), static_cast<DWORD>(k->info.provider.size() + 1), data,
                           len);
        case PP_PROVTYPE: {
            const DWORD type = capiProviderType(k->info.provider);
            return copyOut(&type, sizeof type, data, len);
        }
        default:
            return failWith(kNteBadType, FALSE);
    }
}

// The container names a file "<name>.key" in the folder of the "MY" store.
BOOL cryptAcquireContextA(HCRYPTPROV* out, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags) {
    if (!out || !container || !provider) return failWith(kNteBadKeyset, FALSE);
    *out = 0;
    // CNG provider names are refused, as is a type that differs from the one capiProviderType
    // gives for the name.
    if (isCngProvider(provider) || type != capiProviderType(provider))
        return failWith(kNteBadProvider, FALSE);
    if (flags != 0 && flags != CRYPT_DELETEKEYSET) return failWith(kNteBadFlags, FALSE);
    const std::string name = container;
    // A '/' could lead outside the store folder, so it is refused.
    if (name.empty() || name.find('/') != std::string::npos) return failWith(kNteBadKeyset, FALSE);
    const std::string folder = storeFolder("MY");
    if (folder.empty()) return failWith(kNteBadKeyset, FALSE);
    const fs::path base = fs::path(folder) / name;
    const fs::path keyPath = base.string() + ".key";
    std::error_code ec;
    if (!fs::exists(keyPath, ec)) return failWith(kNteBadKeyset, FALSE);
    // CRYPT_DELETEKEYSET removes only the key file and returns no handle, leaving *out at 0.
    if (flags == CRYPT_DELETEKEYSET) {
        fs::remove(keyPath, ec);
        return ec ? failWith(kErrorAccessDenied, FALSE) : TRUE;
    }
    KeyInfo info = keyInfoFor(base, keyPath, nullptr);
    // The provider recorded for the key must be exactly the one asked for.
    if (info.provider != provider) return failWith(kNteBadKeyset, FALSE);
    PkeyPtr pkey = loadKey(info);
    if (!pkey) return failWith(kNteBadData, FALSE);
    *out = reinterpret_cast<HCRYPTPROV>(openKey(info, std::move(pkey)).release());
    return TRUE;
}

}  // namespace certstore::standin
