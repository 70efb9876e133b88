// ncrypt as the component uses it: signing with a key storage provider's key, and freeing and
// deleting such keys.
#include "ops.hpp"
#include "signing.hpp"

namespace certstore::standin {

namespace {

SECURITY_STATUS ncryptStatus(DWORD s) { return static_cast<SECURITY_STATUS>(s); }

// Only key objects opened as CNG keys count here; a CryptoAPI provider handle is rejected as an
// invalid handle.
KeyObject* cngKeyOf(NCRYPT_HANDLE h) {
    KeyObject* k = keyOf(h);
    return (k && k->cng) ? k : nullptr;
}

}  // namespace

// Callers first pass a null sig to learn the signature size through *result, then call again with
// a buffer; signing happens only on that second call.
SECURITY_STATUS ncryptSignHash(NCRYPT_KEY_HANDLE key, void* padding, BYTE* value, DWORD valueLen, BYTE* sig,
                               DWORD sigLen, DWORD* result, DWORD flags) {
    KeyObject* k = cngKeyOf(key);
    if (!k) return ncryptStatus(kNteInvalidHandle);
    if (!value || !result) return ncryptStatus(kNteInvalidParameter);
    EVP_PKEY* pkey = k->pkey.get();
    const EVP_MD* md = nullptr;
    size_t size = 0;
    if (isRsa(pkey)) {
        if (flags == BCRYPT_PAD_PSS) return ncryptStatus(kNteNotSupported);
        // RSA needs PKCS #1 padding info. If pszAlgId is null, value is signed without a digest
        // identifier; if it is set, value must be exactly that digest's length, for example 32
        // bytes for SHA256.
        if (flags != BCRYPT_PAD_PKCS1 || !padding) return ncryptStatus(kNteInvalidParameter);
        const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(padding);
        if (info->pszAlgId) {
            md = mdForName(info->pszAlgId);
            if (!md) return ncryptStatus(kNteNotSupported);
            if (valueLen != static_cast<DWORD>(EVP_MD_get_size(md)))
                return ncryptStatus(kNteInvalidParameter);
        }
        size = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    } else if (isEc(pkey)) {
        if (flags != 0) return ncryptStatus(kNteBadFlags);
        // The output is r and s, each padded to the key's byte length: a 256-bit key gives 2*32 =
        // 64 bytes, and a 521-bit key gives 2*66 = 132.
        size = 2 * ((static_cast<size_t>(EVP_PKEY_get_bits(pkey)) + 7) / 8);
    } else {
        return ncryptStatus(kNteNotSupported);
    }
    *result = static_cast<DWORD>(size);
    if (!sig) return 0;
    if (sigLen < size) return ncryptStatus(kNteBufferTooSmall);
    const bool ok = isRsa(pkey) ? rsaSign(pkey, md, value, valueLen, sig, size)
                                : ecdsaSign(pkey, value, valueLen, sig, size / 2);
    return ok ? 0 : ncryptStatus(kNteBadData);
}

SECURITY_STATUS ncryptFreeObject(NCRYPT_HANDLE h) {
    KeyObject* k = cngKeyOf(h);
    if (!k) return ncryptStatus(kNteInvalidHandle);
    // The unique_ptr deletes the key object on return, so the handle is invalid after this call.
    std::unique_ptr<KeyObject> owned(k);
    return 0;
}

SECURITY_STATUS ncryptDeleteKey(NCRYPT_KEY_HANDLE h, DWORD flags) {
    KeyObject* k = cngKeyOf(h);
    if (!k) return ncryptStatus(kNteInvalidHandle);
    if (flags != 0) return ncryptStatus(kNteBadFlags);
    std::error_code ec;
    // A key held in memory has no file to remove. If the file cannot be removed, including when it
    // is already gone, the call reports a bad keyset and leaves the handle open.
    if (!k->info.keyPath.empty() && !fs::remove(k->info.keyPath, ec)) return ncryptStatus(kNteBadKeyset);
    std::unique_ptr<KeyObject> owned(k);  // a deleted key's handle is freed by the call
    return 0;
}

}  // namespace certstore::standin
