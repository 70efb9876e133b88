// crypt32 as the component uses it: the user's system stores, certificate contexts and their
// key-provider property, private-key acquisition, and the import and deletion of certificates.
#include <openssl/pkcs12.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "standin/standin.hpp"
#include "common/utf.hpp"
#include "files.hpp"
#include "ops.hpp"
#include "signing.hpp"

namespace certstore::standin {

namespace {

constexpr DWORD kCertStoreReadonlyFlag = 0x00008000;
constexpr DWORD kCertSystemStoreLocationMask = 0x00FF0000;
constexpr DWORD kCertStoreAddNew = 1;
constexpr DWORD kCertStoreAddUseExisting = 2;
constexpr DWORD kCertStoreAddAlways = 4;
constexpr DWORD kCertFindAny = 0;
constexpr DWORD kCryptAcquireAllowNcryptKeyFlag = 0x00010000;
// Any one of these flags means the caller accepts a CNG handle.
constexpr DWORD kAnyNcryptFlag = kCryptAcquireAllowNcryptKeyFlag | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                                 CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;

// A new reference on the context, handed to the caller.
PCCERT_CONTEXT handOut(const Ref<Cert>& c) { return &Ref<Cert>::share(c.get()).leak()->head.ctx; }

// Where an enumeration continues after `prev`, whose reference the call consumes.
size_t positionAfter(Store* s, PCCERT_CONTEXT prev) {
    // A null or unknown prev starts at index 0.
    Cert* p = certOf(prev);
    if (!p) return 0;
    // prev's reference is consumed even when the store handle is bad.
    const Ref<Cert> consumed = Ref<Cert>::adopt(p);
    if (!s) return 0;
    auto it =
        std::find_if(s->certs.begin(), s->certs.end(), [p](const Ref<Cert>& c) { return c.get() == p; });
    // If prev is no longer in the list, for example after it was deleted, the result is the list's
    // size, so the search ends.
    return it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
}

}  // namespace

// This is the two-call size protocol. A null buffer gets the size and TRUE. A short buffer gets
// the size and kErrorMoreData: a 4-byte buffer for 9 bytes gets *outLen = 9 and FALSE.
BOOL copyOut(const void* data, DWORD size, BYTE* out, DWORD* outLen) {
    if (!outLen) return failWith(kEInvalidArg, FALSE);
    if (!out) {
        *outLen = size;
        return TRUE;
    }
    if (*outLen < size) {
        *outLen = size;
        return failWith(kErrorMoreData, FALSE);
    }
    std::memcpy(out, data, size);
    *outLen = size;
    return TRUE;
}

HCERTSTORE certOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para) {
    // The provider is compared as a pointer value, as the system-store constant is an integer cast
    // to a pointer.
    if (reinterpret_cast<uintptr_t>(provider) != reinterpret_cast<uintptr_t>(CERT_STORE_PROV_SYSTEM_W))
        return failWith(kEInvalidArg, HCERTSTORE{});
    // Only current-user system stores are served.
    if ((flags & kCertSystemStoreLocationMask) != CERT_SYSTEM_STORE_CURRENT_USER)
        return failWith(kErrorAccessDenied, HCERTSTORE{});
    // A null para gives an empty name, which is refused below.
    const std::string name = qa::utf::fromUtf16(para ? static_cast<const char16_t*>(para) : u"");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return failWith(kErrorFileNotFound, HCERTSTORE{});
    const std::string folder = storeFolder(name);
    if (folder.empty()) return failWith(kErrorFileNotFound, HCERTSTORE{});
    // A folder that another user owns or may write to could hold certificates planted there.
    if (DWORD e = checkFolder(folder)) return failWith(e, HCERTSTORE{});
    // The read-only flag is kept on the store, and adding and deleting check it.
    Ref<Store> s = newStore(folder, (flags & kCertStoreReadonlyFlag) != 0);
    if (DWORD e = loadFolder(s)) {
        // The store's references on the certificates loaded so far are dropped before s releases
        // the store.
        s->certs.clear();
        return failWith(e, HCERTSTORE{});
    }
    // The handle carries this reference until certCloseStore adopts it back.
    return s.leak();
}

BOOL certCloseStore(HCERTSTORE h, DWORD) {
    Store* s = storeOf(h);
    if (!s) return failWith(kEInvalidArg, FALSE);
    // adopt takes back the reference that certOpenStore handed out, and it is released at return.
    const Ref<Store> handle = Ref<Store>::adopt(s);
    s->open = false;
    // Contexts still held elsewhere keep the store's memory, but no longer the store's list.
    std::vector<Ref<Cert>> certs;
    // The swap moves the list into a local, so the store's references on its certificates go at
    // return.
    certs.swap(s->certs);
    return TRUE;
}

PCCERT_CONTEXT certDuplicateCertificateContext(PCCERT_CONTEXT p) {
    // This adds a reference and returns the same pointer. A null or unknown context passes through
    // unchanged.
    if (Cert* c = certOf(p)) ++c->refs;
    return p;
}

BOOL certFreeCertificateContext(PCCERT_CONTEXT p) {
    // Freeing null succeeds, as a no-op.
    if (!p) return TRUE;
    Cert* c = certOf(p);
    if (!c) return failWith(kEInvalidArg, FALSE);
    // One reference is dropped. The certificate goes when its last reference does.
    Ref<Cert>::adopt(c).reset();
    return TRUE;
}

BOOL certGetCertificateContextProperty(PCCERT_CONTEXT p, DWORD id, void* data, DWORD* size) {
    Cert* c = certOf(p);
    if (!c || !size) return failWith(kEInvalidArg, FALSE);
    // The key-provider property is the only property served. A certificate without key information
    // gives kCryptENotFound.
    if (id != CERT_KEY_PROV_INFO_PROP_ID || !c->key) return failWith(kCryptENotFound, FALSE);

    // The record, then the container and provider names as wide strings, in one block.
    const std::u16string container = qa::utf::toUtf16(c->key->container);
    const std::u16string provider = qa::utf::toUtf16(c->key->provider);
    // For container "ab" and provider "xyz", the total is sizeof(CRYPT_KEY_PROV_INFO) + 3*2 + 4*2,
    // so the record plus 14 bytes.
    const size_t total = sizeof(CRYPT_KEY_PROV_INFO) + (container.size() + 1) * sizeof(char16_t) +
                         (provider.size() + 1) * sizeof(char16_t);
    if (!data) {
        *size = static_cast<DWORD>(total);
        return TRUE;
    }
    if (*size < total) {
        *size = static_cast<DWORD>(total);
        return failWith(kErrorMoreData, FALSE);
    }
    // The pointers point into the caller's copy.
    auto* out = static_cast<BYTE*>(data);
    // The copies below leave out the terminators, so zeroing first supplies both NULs.
    std::memset(out, 0, total);
    auto* strings = reinterpret_cast<char16_t*>(out + sizeof(CRYPT_KEY_PROV_INFO));
    std::memcpy(strings, container.data(), container.size() * sizeof(char16_t));
    std::memcpy(strings + container.size() + 1, provider.data(), provider.size() * sizeof(char16_t));
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = strings;
    info.pwszProvName = strings + container.size() + 1;
    // CNG providers report provider type 0.
    info.dwProvType = isCngProvider(c->key->provider) ? 0 : capiProviderType(c->key->provider);
    info.dwKeySpec = c->key->keySpec;
    std::memcpy(out, &info, sizeof info);
    *size = static_cast<DWORD>(total);
    return TRUE;
}

std::unique_ptr<KeyObject> openKey(const KeyInfo& info, PkeyPtr pkey) {
    auto k = std::make_unique<KeyObject>();
    // An EC key counts as CNG even under a CryptoAPI provider name.
    // cryptAcquireCertificatePrivateKey then needs CNG consent for it, and the advapi32 calls
    // refuse it.
    k->cng = isCngProvider(info.provider) || isEc(pkey.get());
    k->pkey = std::move(pkey);
    k->info = info;
    return k;
}

BOOL cryptAcquireCertificatePrivateKey(PCCERT_CONTEXT p, DWORD flags, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* handle, DWORD* keySpec,
                                       BOOL* mustFree) {
    Cert* c = certOf(p);
    if (!c || !handle) return failWith(kEInvalidArg, FALSE);
    if (!c->key) return failWith(kCryptENoKeyProperty, FALSE);
    const bool cache = (flags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
    std::unique_ptr<KeyObject> opened;
    // With the cache flag, a key from an earlier cached call is reused. Such a key skips the
    // presence, load and compare steps.
    KeyObject* k = cache ? c->cachedKey.get() : nullptr;
    if (!k) {
        if (!keyPresent(*c->key)) return failWith(kNteBadKeyset, FALSE);
        PkeyPtr pkey = loadKey(*c->key);
        if (!pkey) return failWith(kNteBadData, FALSE);
        // CRYPT_ACQUIRE_COMPARE_KEY_FLAG requires the private key to match the certificate's
        // public key.
        if ((flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) &&
            X509_check_private_key(c->x509.get(), pkey.get()) != 1)
            return failWith(kNteBadPublicKey, FALSE);
        opened = openKey(*c->key, std::move(pkey));
        k = opened.get();
    }
    // A CNG key needs the caller's consent to a CNG handle; a CryptoAPI key cannot give one.
    const bool refused =
        k->cng ? (flags & kAnyNcryptFlag) == 0 : (flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) != 0;
    if (refused) return failWith(kNteBadProvider, FALSE);
    if (keySpec) *keySpec = k->cng ? CERT_NCRYPT_KEY_SPEC : k->info.keySpec;
    // The caller frees a handle only when it was not cached.
    if (mustFree) *mustFree = cache ? FALSE : TRUE;
    // A cached handle belongs to the context; any other to the caller, who frees it.
    if (cache && opened) c->cachedKey = std::move(opened);
    *handle = reinterpret_cast<ULONG_PTR>(cache ? k : opened.release());
    return TRUE;
}

HCERTSTORE pfxImportCertStore(CRYPT_DATA_BLOB* blob, LPCWSTR password, DWORD flags) {
    // A null pointer is accepted only for an empty blob.
    if (!blob || (!blob->pbData && blob->cbData)) return failWith(kEInvalidArg, HCERTSTORE{});
    const unsigned char* p = blob->pbData;
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &p, static_cast<long>(blob->cbData)), PKCS12_free);
    if (!p12) return failWith(kCryptEBadEncode, HCERTSTORE{});
    const std::string pass = qa::utf::fromUtf16(password ? password : u"");
    // A PKCS#12 file without a password may carry a MAC made with either no password or an empty
    // one, so both are tried.
    const bool macOk = pass.empty()
                           ? (PKCS12_verify_mac(p12.get(), nullptr, 0) || PKCS12_verify_mac(p12.get(), "", 0))
                           : PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size()));
    if (!macOk) return failWith(kErrorInvalidPassword, HCERTSTORE{});
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!PKCS12_parse(p12.get(), pass.c_str(), &key, &cert, &ca))
        return failWith(kCryptEBadEncode, HCERTSTORE{});
    PkeyPtr ownedKey = own(key);
    UniqueX509 ownedCert(cert);

    Ref<Store> s = newStore({}, false);  // in memory: no folder
    if (ownedCert) {
        std::optional<KeyInfo> info;
        if (ownedKey) {
            info.emplace();
            // PKCS12_PREFER_CNG_KSP chooses the CNG default provider, and otherwise the legacy
            // provider is used.
            info->provider = (flags & PKCS12_PREFER_CNG_KSP) ? kDefaultProvider : kLegacyProvider;
            // The container is named by the certificate's thumbprint. The key stays in memory
            // instead of in a key file.
            info->container = thumbprint(derOf(ownedCert.get()));
            info->memoryKey = ownedKey;
        }
        // Only the end-entity certificate gets key information.
        putCert(*s, newCert(s, std::move(ownedCert), std::move(info), {}));
    }
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        putCert(*s, newCert(s, UniqueX509(sk_X509_value(ca, i)), {}, {}));
    sk_X509_free(ca);
    return s.leak();
}

PCCERT_CONTEXT certEnumCertificatesInStore(HCERTSTORE h, PCCERT_CONTEXT prev) {
    Store* s = storeOf(h);
    // prev is consumed before the store handle is checked, so its reference goes even when the
    // call fails.
    const size_t start = positionAfter(s, prev);
    if (!s) return failWith(kEInvalidArg, PCCERT_CONTEXT{});
    if (start >= s->certs.size()) return failWith(kCryptENotFound, PCCERT_CONTEXT{});
    // The caller gets a new reference, which the next call or certFreeCertificateContext gives
    // back.
    return handOut(s->certs[start]);
}

BOOL certAddCertificateContextToStore(HCERTSTORE h, PCCERT_CONTEXT p, DWORD disposition,
                                      PCCERT_CONTEXT* out) {
    if (out) *out = nullptr;
    Store* s = storeOf(h);
    Cert* src = certOf(p);
    if (!s || !src) return failWith(kEInvalidArg, FALSE);
    if (s->readOnly) return failWith(kErrorAccessDenied, FALSE);
    auto same = std::find_if(s->certs.begin(), s->certs.end(),
                             [&](const Ref<Cert>& o) { return o->der == src->der; });
    if (same != s->certs.end()) {
        if (disposition == kCertStoreAddNew) return failWith(kCryptEExists, FALSE);
        // With an existing match, ADD_NEW fails and USE_EXISTING hands back the stored one. The
        // other dispositions go on to add the certificate.
        if (disposition == kCertStoreAddUseExisting) {
            if (out) *out = handOut(*same);
            return TRUE;
        }
    }
    if (disposition != kCertStoreAddNew && disposition != kCertStoreAddUseExisting &&
        disposition != CERT_STORE_ADD_REPLACE_EXISTING && disposition != kCertStoreAddAlways)
        return failWith(kEInvalidArg, FALSE);

    std::optional<KeyInfo> info = src->key;
    fs::path file;
    // A folder store writes the certificate and its key to disk. The key information is then
    // pointed at the new key file, renamed to the thumbprint, and no longer holds an in-memory
    // key.
    if (!s->folder.empty()) {
        PkeyPtr key = info ? loadKey(*info) : nullptr;
        // If the source's key cannot be loaded, nothing is written.
        if (info && !key) return failWith(kNteBadKeyset, FALSE);
        fs::path keyFile;
        if (!writeEntry(s->folder, src->x509.get(), key.get(), info ? info->provider : std::string(), &file,
                        &keyFile))
            return failWith(kErrorAccessDenied, FALSE);
        if (info) {
            info->container = thumbprint(src->der);
            info->keyPath = keyFile;
            info->memoryKey = nullptr;
        }
    }
    const Ref<Store> store = Ref<Store>::share(s);
    // The stored certificate is a duplicate, independent of the source context. It holds a
    // reference on the store.
    Ref<Cert> c = newCert(store, UniqueX509(X509_dup(src->x509.get())), std::move(info), file);
    // The reference is handed out before putCert takes c by move.
    if (out) *out = handOut(c);
    putCert(*s, std::move(c));
    return TRUE;
}

PCCERT_CONTEXT certFindCertificateInStore(HCERTSTORE h, DWORD, DWORD flags, DWORD type, const void* para,
                                          PCCERT_CONTEXT prev) {
    Store* s = storeOf(h);
    const size_t start = positionAfter(s, prev);
    if (!s || flags != 0) return failWith(kEInvalidArg, PCCERT_CONTEXT{});
    const Cert* wanted = nullptr;
    // Only FIND_ANY and FIND_EXISTING are served. FIND_EXISTING matches by DER bytes.
    if (type == CERT_FIND_EXISTING) {
        wanted = certOf(static_cast<PCCERT_CONTEXT>(para));
        if (!wanted) return failWith(kEInvalidArg, PCCERT_CONTEXT{});
    } else if (type != kCertFindAny) {
        return failWith(kEInvalidArg, PCCERT_CONTEXT{});
    }
    for (size_t i = start; i < s->certs.size(); ++i) {
        if (wanted && s->certs[i]->der != wanted->der) continue;
        return handOut(s->certs[i]);
    }
    return failWith(kCryptENotFound, PCCERT_CONTEXT{});
}

BOOL certDeleteCertificateFromStore(PCCERT_CONTEXT p) {
    Cert* c = certOf(p);
    if (!c) return failWith(kEInvalidArg, FALSE);
    // The call consumes the caller's reference, whatever its result.
    const Ref<Cert> consumed = Ref<Cert>::adopt(c);
    Store* s = c->store.get();
    // A read-only store refuses deletion after the reference is consumed, so the caller's context
    // is gone either way.
    if (s->readOnly) return failWith(kErrorAccessDenied, FALSE);
    // The key stays: deleting a certificate does not delete its key.
    if (!c->file.empty()) {
        std::error_code ec;
        fs::remove(c->file, ec);
        // The ".provider" file next to the certificate file goes with it.
        fs::remove(fs::path(c->file).replace_extension(".provider"), ec);
    }
    // This drops the store's reference. The certificate lives on while other references remain.
    std::erase_if(s->certs, [c](const Ref<Cert>& o) { return o.get() == c; });
    return TRUE;
}

}  // namespace certstore::standin
