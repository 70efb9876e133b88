// ncrypt as the component uses it: signing with a key storage provider's key, and freeing and
// deleting such keys.
#include "ops.hpp"
#include "signing.hpp"

namespace certstore::standin {

namespace {

SECURITY_STATUS ncryptStatus(DWORD s) { return static_cast<SECURITY_STATUS>(s); }

// A handle counts as a CNG key only when keyOf recognises it and the key object was opened as CNG,
// so CryptoAPI handles are refused here with NTE_INVALID_HANDLE.
KeyObject* cngKeyOf(NCRYPT_HANDLE h) {
    KeyObject* k = keyOf(h);
    return (k && k->cng) ? k : nullptr;
}

}  // namespace

// Signs with the handle's key using NCryptSignHash's sizing rules. The signature length is written
// to result before sig is looked at, so a call with a null sig learns the size it needs.
SECURITY_STATUS ncryptSignHash(NCRYPT_KEY_HANDLE key, void* padding, BYTE* value, DWORD valueLen, BYTE* sig,
                               DWORD sigLen, DWORD* result, DWORD flags) {
    KeyObject* k = cngKeyOf(key);
    if (!k) return ncryptStatus(NTE_INVALID_HANDLE);
    if (!value || !result) return ncryptStatus(NTE_INVALID_PARAMETER);
    EVP_PKEY* pkey = k->pkey.get();
    const EVP_MD* md = nullptr;
    size_t size = 0;
    if (isRsa(pkey)) {
        // RSA accepts only PKCS #1 v1.5 with its padding info. PSS is reported as unsupported, not
        // as invalid.
        if (flags == BCRYPT_PAD_PSS) return ncryptStatus(NTE_NOT_SUPPORTED);
        if (flags != BCRYPT_PAD_PKCS1 || !padding) return ncryptStatus(NTE_INVALID_PARAMETER);
        const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(padding);
        if (info->pszAlgId) {
            md = mdForName(info->pszAlgId);
            if (!md) return ncryptStatus(NTE_NOT_SUPPORTED);
            // A named hash fixes the value's length. For example, SHA256 needs exactly 32 bytes.
            if (valueLen != static_cast<DWORD>(EVP_MD_get_size(md)))
                return ncryptStatus(NTE_INVALID_PARAMETER);
        }
        size = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    } else if (isEc(pkey)) {
        if (flags != 0) return ncryptStatus(NTE_BAD_FLAGS);
        // An EC signature is r then s, each as long as the key's bits rounded up to bytes: 256
        // bits give 2 × 32 = 64.
        size = 2 * ((static_cast<size_t>(EVP_PKEY_get_bits(pkey)) + 7) / 8);
    } else {
        return ncryptStatus(NTE_NOT_SUPPORTED);
    }
    *result = static_cast<DWORD>(size);
    // A null sig is a size query and succeeds with the length alone.
    if (!sig) return 0;
    if (sigLen < size) return ncryptStatus(NTE_BUFFER_TOO_SMALL);
    const bool ok = isRsa(pkey) ? rsaSign(pkey, md, value, valueLen, sig, size)
                                : ecdsaSign(pkey, value, valueLen, sig, size / 2);
    return ok ? 0 : ncryptStatus(NTE_BAD_DATA);
}

SECURITY_STATUS ncryptFreeObject(NCRYPT_HANDLE h) {
    KeyObject* k = cngKeyOf(h);
    if (!k) return ncryptStatus(NTE_INVALID_HANDLE);
    // Taking ownership here frees the key object when this scope ends.
    std::unique_ptr<KeyObject> owned(k);
    return 0;
}

SECURITY_STATUS ncryptDeleteKey(NCRYPT_KEY_HANDLE h, DWORD flags) {
    KeyObject* k = cngKeyOf(h);
    if (!k) return ncryptStatus(NTE_INVALID_HANDLE);
    if (flags != 0) return ncryptStatus(NTE_BAD_FLAGS);
    std::error_code ec;
    // A key held only in memory has no path, so it is freed without touching the disk.
    if (!k->info.keyPath.empty() && !fs::remove(k->info.keyPath, ec)) return ncryptStatus(NTE_BAD_KEYSET);
    std::unique_ptr<KeyObject> owned(k);  // a deleted key's handle is freed by the call
    return 0;
}

}  // namespace certstore::standin
