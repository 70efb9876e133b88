// The objects behind the stand-in's handles and how they are owned. Stores and certificate
// contexts are counted as Windows counts them: the caller holds references through the handles
// (CertDuplicateCertificateContext adds one, CertFreeCertificateContext drops one), the stand-in
// through Ref. Chains, keys and hash objects have one owner: the caller from the call that made
// them to the call that frees them, a unique_ptr otherwise.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certstore/windows/native.hpp"

namespace certstore::standin {

namespace fs = std::filesystem;

// The thread's last-error value: what GetLastError reads and every failing call sets.
DWORD& lastError();

template <class R>
R failWith(DWORD code, R result) {
    lastError() = code;
    return result;
}

using PkeyPtr = std::shared_ptr<EVP_PKEY>;
inline PkeyPtr own(EVP_PKEY* k) { return PkeyPtr(k, EVP_PKEY_free); }
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;

// One counted reference on an object with a `refs` member; the object is deleted with its last.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes a new reference.
    static Ref share(T* p) {
        if (p) ++p->refs;
        return adopt(p);
    }
    // Takes over a reference already counted, such as one a caller hands back through a handle.
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) ++p_->refs;
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr); p && --p->refs == 0) delete p;
    }
    // Hands the reference over to the caller of a platform call.
    T* leak() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// What the key-provider-information property of a certificate says, and where the key lives.
struct KeyInfo {
    std::string provider;
    std::string container;
    fs::path keyPath;   // the PEM key of a folder entry; empty for a key held in memory
    PkeyPtr memoryKey;  // the key of an entry read from a PKCS #12 file
    DWORD keySpec = AT_KEYEXCHANGE;
};

// An acquired private key: HCRYPTPROV or NCRYPT_KEY_HANDLE.
struct KeyObject {
    static constexpr uint32_t kMagic = 0x514B4559;  // "QKEY"
    uint32_t magic = kMagic;
    bool cng = false;
    PkeyPtr pkey;
    KeyInfo info;
    ~KeyObject() { magic = 0; }
};

struct Cert;

struct Store {
    static constexpr uint32_t kMagic = 0x51535452;  // "QSTR"
    uint32_t magic = kMagic;
    int refs = 0;  // the open handle, plus one per living context
    bool open = true;
    bool readOnly = false;
    fs::path folder;               // empty for a store in memory
    std::vector<Ref<Cert>> certs;  // emptied when the handle is closed
    ~Store();
};

// PCCERT_CONTEXT points at `ctx`; a standard-layout header makes the way back well defined.
struct CertHeader {
    CERT_CONTEXT ctx;
    uint32_t magic;
    Cert* owner;
};

struct Cert {
    static constexpr uint32_t kMagic = 0x51435254;  // "QCRT"
    CertHeader head{};
    int refs = 0;
    Ref<Store> store;  // hCertStore stays valid while the context lives
    std::string der;
    UniqueX509 x509;
    std::string subject;  // DER of the names, for chain building
    std::string issuer;
    std::optional<KeyInfo> key;
    fs::path file;                         // the file this entry came from, for deletion
    std::unique_ptr<KeyObject> cachedKey;  // CRYPT_ACQUIRE_CACHE_FLAG
    ~Cert() { head.magic = 0; }
};

struct Chain;
struct ChainHeader {
    CERT_CHAIN_CONTEXT ctx;
    uint32_t magic;
    Chain* owner;
};

struct Chain {
    static constexpr uint32_t kMagic = 0x5143484E;  // "QCHN"
    ChainHeader head{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    std::vector<Ref<Cert>> certs;  // element 0 is the leaf
    ~Chain() { head.magic = 0; }
};

struct HashObject {
    static constexpr uint32_t kMagic = 0x51485348;  // "QHSH"
    uint32_t magic = kMagic;
    PkeyPtr pkey;
    std::string provider;
    ALG_ID alg = 0;
    std::vector<uint8_t> value;
    bool valueSet = false;
    ~HashObject() { magic = 0; }
};

// A new store of one (the caller's) reference.
Ref<Store> newStore(fs::path folder, bool readOnly);
// A new context of `store` for the certificate, with its key when it has one.
Ref<Cert> newCert(const Ref<Store>& store, UniqueX509 x, std::optional<KeyInfo> key, fs::path file);
// Adds a certificate to the store's list, replacing one with the same encoding.
void putCert(Store& s, Ref<Cert> c);

// The objects behind handles: null for a handle that is not one of ours (or a closed store).
Store* storeOf(HCERTSTORE h);
Cert* certOf(PCCERT_CONTEXT p);
Chain* chainOf(PCCERT_CHAIN_CONTEXT p);
KeyObject* keyOf(ULONG_PTR h);
HashObject* hashOf(HCRYPTHASH h);

}  // namespace certstore::standin
