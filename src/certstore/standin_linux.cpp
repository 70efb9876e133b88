// The call layer bound to our own stand-in of the Windows certificate and key services: stores are
// folders (see standin.hpp), contexts and handles are objects of this file, keys sign with
// OpenSSL. Each operation keeps the Windows contract that the component relies on: sizing calls,
// reference counts, the thread's last-error value and the statuses of the failures it can meet.
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "certstore/calls.hpp"
#include "certstore/standin.hpp"
#include "common/utf.hpp"

namespace certstore::standin {

namespace fs = std::filesystem;

namespace {

// Statuses that only the stand-in reports.
constexpr DWORD kNteBadType = 0x8009000A;
constexpr DWORD kNteNoKey = 0x8009000D;
constexpr DWORD kNteBadPublicKey = 0x80090015;
constexpr DWORD kNteBadProvider = 0x80090013;
constexpr DWORD kErrorMrMidNotFound = 317;
// The hash-parameter id that cryptGetHashParam answers with the hash's ALG_ID.
constexpr DWORD kHpAlgid = 1;
constexpr DWORD kCertStoreReadonlyFlag = 0x00008000;
// Only the location bits of the open flags are compared, so other bits such as the read-only flag
// go on to certOpenStore's own checks.
constexpr DWORD kCertSystemStoreLocationMask = 0x00FF0000;
// The dispositions certAddCertificateContextToStore accepts, besides
// CERT_STORE_ADD_REPLACE_EXISTING.
constexpr DWORD kCertStoreAddNew = 1;
constexpr DWORD kCertStoreAddUseExisting = 2;
constexpr DWORD kCertStoreAddAlways = 4;
constexpr DWORD kCertFindAny = 0;
constexpr DWORD kCryptAcquireAllowNcryptKeyFlag = 0x00010000;
// If the caller sets any one of these, cryptAcquireCertificatePrivateKey may return a CNG handle.
constexpr DWORD kAnyNcryptFlag = kCryptAcquireAllowNcryptKeyFlag | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                                 CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;

// The provider given to a folder entry with no .provider file, to addPem when no provider is
// named, and to a PFX import that prefers CNG.
constexpr const char* kDefaultProvider = "Microsoft Software Key Storage Provider";
constexpr const char* kAesProvider = "Microsoft Enhanced RSA and AES Cryptographic Provider";
// The CryptoAPI provider given to keys from a PFX import made without the CNG preference.
// capiKnowsSha2 says it knows no SHA-2 hash.
constexpr const char* kLegacyProvider = "Microsoft Enhanced Cryptographic Provider v1.0";

// Each object behind a handle carries one of these tags. The lookups (storeOf, certOf, chainOf,
// keyOf, hashOf) accept a handle only when its tag matches. The certificate, chain, key and hash
// deleters clear the tag before freeing.
constexpr uint32_t kStoreMagic = 0x51535452;  // "QSTR"
constexpr uint32_t kCertMagic = 0x51435254;   // "QCRT"
constexpr uint32_t kChainMagic = 0x5143484E;  // "QCHN"
constexpr uint32_t kKeyMagic = 0x514B4559;    // "QKEY"
constexpr uint32_t kHashMagic = 0x51485348;   // "QHSH"

// One last-error value per thread, as Windows keeps it. The BOOL- and handle-returning calls set
// it through failWith when they fail, and leave it unchanged when they succeed.
thread_local DWORD tLastError = 0;

// Stores the status in the thread's last error and returns the failure value, so each error path
// is a single return.
template <class R>
R failWith(DWORD code, R result) {
    tLastError = code;
    return result;
}

using PkeyPtr = std::shared_ptr<EVP_PKEY>;
// Frees the key when its last holder (an entry, a key object or a hash object) lets go. A null key
// gives a pointer that tests false.
PkeyPtr own(EVP_PKEY* k) { return PkeyPtr(k, EVP_PKEY_free); }

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using UniqueBio = std::unique_ptr<BIO, BioDeleter>;
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using UniqueX509 = std::unique_ptr<X509, X509Deleter>;

// ---- Provider names -------------------------------------------------------------------------

bool isCngProvider(const std::string& name) {
    // A provider counts as CNG when its name contains "Key Storage Provider" or is the platform
    // crypto provider. Every other name is treated as CryptoAPI.
    return name.find("Key Storage Provider") != std::string::npos ||
           name == "Microsoft Platform Crypto Provider";
}

// The first CryptoAPI providers know MD5 and SHA-1 only; the others also the SHA-2 family.
bool capiKnowsSha2(const std::string& name) {
    return name != "Microsoft Base Cryptographic Provider v1.0" && name != kLegacyProvider &&
           name != "Microsoft Strong Cryptographic Provider";
}

// Only the AES provider gets PROV_RSA_AES. Every other name gets PROV_RSA_FULL, and
// cryptAcquireContextA compares this against the type the caller asks for.
DWORD capiProviderType(const std::string& name) {
    return name == kAesProvider ? PROV_RSA_AES : PROV_RSA_FULL;
}

// ---- Files ----------------------------------------------------------------------------------

std::optional<std::string> readFile(const fs::path& p) {
    // Reads the whole file as bytes. It returns nullopt only when the file cannot be opened.
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes to a ".tmp" file beside the target and renames it over the target, so a reader sees
// either the old file or the whole new one. For a secret, the temporary file is limited to owner
// read and write before any data goes in. Returns false if the open, flush or rename fails.
bool writeFile(const fs::path& p, const std::string& data, bool secret) {
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        if (secret) fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write);
        out << data;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

// Text up to the first CR or LF, or the whole string when it has neither. It reads the provider
// name from a .provider file.
std::string firstLine(const std::string& s) {
    std::string line = s.substr(0, s.find_first_of("\r\n"));
    return line;
}

// Tries PEM first, then DER over the same bytes. Gives null when neither parses.
UniqueX509 parseX509(const std::string& data) {
    UniqueBio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) return UniqueX509(x);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return UniqueX509(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
}

// Reads a PEM private key, passing a fixed passphrase argument so OpenSSL does not fall back to
// prompting. A key that cannot be read gives a pointer that tests false.
PkeyPtr parseKey(const std::string& pem) {
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return own(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
}

// DER of the certificate, or an empty string when encoding fails.
std::string derOf(X509* x) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509(x, &buf);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return der;
}

// Name DER is compared byte for byte: as an entry's subject and issuer, and against the issuer
// blobs of a chain search.
std::string nameDer(const X509_NAME* name) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509_NAME(name, &buf);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return der;
}

// PEM text of the certificate, as written to a folder entry's .crt file.
std::string pemOfCert(X509* x) {
    UniqueBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// Unencrypted PEM of the key, as written to a folder entry's .key file.
std::string pemOfKey(EVP_PKEY* k) {
    UniqueBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// SHA-1 of the DER as 40 uppercase hex digits; a first byte of 0x3A gives "3A". It names the files
// of a written entry and the containers of imported keys.
std::string thumbprint(const std::string& der) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : md) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// ---- Objects behind the handles -------------------------------------------------------------

// What the key-provider-information property of a certificate says, and where the key lives.
struct KeyInfo {
    // The provider name that the property reports. It also decides whether the key opens as CNG.
    std::string provider;
    // The container name that the property reports. For a folder entry it is the file stem.
    std::string container;
    fs::path keyPath;   // the PEM key of a folder entry; empty for a key held in memory
    PkeyPtr memoryKey;  // the key of an entry read from a PKCS #12 file
    // Stays AT_KEYEXCHANGE unless set otherwise. It is reported as the key spec of CryptoAPI keys.
    DWORD keySpec = AT_KEYEXCHANGE;
};

struct Store;
struct Cert;
struct KeyObject;

// PCCERT_CONTEXT points at `ctx`; a standard-layout header makes the way back well defined.
struct CertHeader {
    // Must stay the first member, because certOf casts a PCCERT_CONTEXT back to this header.
    CERT_CONTEXT ctx;
    uint32_t magic;
    // Points back to the Cert that holds this header.
    Cert* owner;
};

// One certificate entry. refs starts at 1 for its creator, and putCert hands that reference to the
// store's list. Each context given out adds one more, and the last release deletes the entry.
struct Cert {
    CertHeader head{};
    int refs = 1;
    Store* store = nullptr;
    // The context's pbCertEncoded points into this string, so it must not change while the entry
    // lives.
    std::string der;
    UniqueX509 x509;
    std::string subject;  // DER of the names, for chain building
    std::string issuer;
    // Set only for entries with a private key. Chain searches and key acquisition skip or fail
    // entries without one.
    std::optional<KeyInfo> key;
    fs::path file;                   // the file this entry came from, for deletion
    KeyObject* cachedKey = nullptr;  // CRYPT_ACQUIRE_CACHE_FLAG
};

struct Store {
    uint32_t magic = kStoreMagic;
    int refs = 1;  // the open handle, plus one per living context
    // Cleared by certCloseStore, after which storeOf refuses the handle even while contexts still
    // keep the memory alive.
    bool open = true;
    bool readOnly = false;
    fs::path folder;           // empty for a store in memory
    std::vector<Cert*> certs;  // the store holds one reference on each
};

// Same layout as CertHeader: ctx comes first so chainOf can cast back.
struct ChainHeader {
    CERT_CHAIN_CONTEXT ctx;
    uint32_t magic;
    struct Chain* owner;
};

// Filled by makeChain. head.ctx points at the single simple chain, whose element pointers point
// into elements. These vectors must not grow after makeChain, or the pointers already given out
// would dangle.
struct Chain {
    ChainHeader head{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    std::vector<Cert*> certs;  // one reference each; element 0 is the leaf
    size_t position = 0;       // index of the leaf in its store when found
};

struct KeyObject {
    uint32_t magic = kKeyMagic;
    bool cng = false;
    PkeyPtr pkey;
    KeyInfo info;
};

struct HashObject {
    uint32_t magic = kHashMagic;
    PkeyPtr pkey;
    std::string provider;
    ALG_ID alg = 0;
    std::vector<uint8_t> value;
    bool valueSet = false;
};

// Frees the store when its last reference goes. The open handle and each living context count
// alike.
void releaseStore(Store* s) {
    if (--s->refs == 0) delete s;
}

// The key material is shared, so a hash object created from this key still holds it after this.
void deleteKeyObject(KeyObject* k) {
    k->magic = 0;
    delete k;
}

// Drops one reference. At zero it frees the cached key, clears the tag and deletes the entry, then
// releases the store last, because the store may be freed with it.
void releaseCert(Cert* c) {
    if (--c->refs > 0) return;
    if (c->cachedKey) deleteKeyObject(c->cachedKey);
    c->head.magic = 0;
    Store* s = c->store;
    delete c;
    releaseStore(s);
}

// Creates an entry with one reference and takes one reference on the store. The DER and both names
// are read before x moves into the entry, and the context points at the entry's own DER.
Cert* newCert(Store* store, UniqueX509 x, std::optional<KeyInfo> key, fs::path file) {
    auto* c = new Cert;
    c->head.magic = kCertMagic;
    c->head.owner = c;
    c->store = store;
    ++store->refs;
    c->der = derOf(x.get());
    c->subject = nameDer(X509_get_subject_name(x.get()));
    c->issuer = nameDer(X509_get_issuer_name(x.get()));
    c->x509 = std::move(x);
    c->key = std::move(key);
    c->file = std::move(file);
    c->head.ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    c->head.ctx.pbCertEncoded = reinterpret_cast<BYTE*>(c->der.data());
    c->head.ctx.cbCertEncoded = static_cast<DWORD>(c->der.size());
    c->head.ctx.hCertStore = store;
    return c;
}

// A store handle is valid only while tagged and open. A closed store is refused even when its
// contexts keep it alive.
Store* storeOf(HCERTSTORE h) {
    auto* s = static_cast<Store*>(h);
    return (s && s->magic == kStoreMagic && s->open) ? s : nullptr;
}

Cert* certOf(PCCERT_CONTEXT p) {
    if (!p) return nullptr;
    const auto* h = reinterpret_cast<const CertHeader*>(p);
    return h->magic == kCertMagic ? h->owner : nullptr;
}

Chain* chainOf(PCCERT_CHAIN_CONTEXT p) {
    if (!p) return nullptr;
    const auto* h = reinterpret_cast<const ChainHeader*>(p);
    return h->magic == kChainMagic ? h->owner : nullptr;
}

KeyObject* keyOf(ULONG_PTR h) {
    auto* k = reinterpret_cast<KeyObject*>(h);
    return (k && k->magic == kKeyMagic) ? k : nullptr;
}

HashObject* hashOf(HCRYPTHASH h) {
    auto* o = reinterpret_cast<HashObject*>(h);
    return (o && o->magic == kHashMagic) ? o : nullptr;
}

// Adds a certificate to the store's list, replacing one with the same encoding; the store takes
// the reference that `c` was created with.
void putCert(Store* s, Cert* c) {
    // Matches by DER. A same-encoded entry is released and its slot reused, so the list keeps its
    // order and holds one entry per encoding.
    for (auto& existing : s->certs) {
        if (existing->der == c->der) {
            releaseCert(existing);
            existing = c;
            return;
        }
    }
    s->certs.push_back(c);
}

// ---- Loading a folder -----------------------------------------------------------------------

KeyInfo keyInfoFor(const fs::path& base, fs::path keyPath, PkeyPtr memoryKey) {
    // Reads the provider from the ".provider" file beside the base path, falling back to
    // kDefaultProvider when that file is missing or empty. The container is named after the file
    // stem. Example: "MY/AB12.crt" gives base "MY/AB12", the provider from "MY/AB12.provider", and
    // container "AB12".
    KeyInfo info;
    auto provider = readFile(base.string() + ".provider");
    info.provider = provider ? firstLine(*provider) : std::string();
    if (info.provider.empty()) info.provider = kDefaultProvider;
    info.container = base.filename().string();
    info.keyPath = std::move(keyPath);
    info.memoryKey = std::move(memoryKey);
    return info;
}

// Loads one PKCS #12 file: its certificate, with the key when both are present, and each extra
// certificate without a key. A file that cannot be read, decoded or parsed adds nothing.
void loadPkcs12(Store* s, const fs::path& file) {
    auto data = readFile(file);
    if (!data) return;
    const auto* p = reinterpret_cast<const unsigned char*>(data->data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data->size()));
    if (!p12) return;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // PKCS12_parse is tried with this one password only. A file protected by any other password
    // adds nothing.
    const int ok = PKCS12_parse(p12, "", &key, &cert, &ca);
    PKCS12_free(p12);
    if (!ok) return;
    const fs::path base = fs::path(file).replace_extension();
    if (cert) {
        std::optional<KeyInfo> info;
        // keyPath stays empty because the key lives only in memory, so deleting it by handle
        // touches no file.
        if (key) info = keyInfoFor(base, {}, own(key));
        putCert(s, newCert(s, UniqueX509(cert), std::move(info), file));
    } else {
        // A key without a certificate is freed, since no entry would own it.
        EVP_PKEY_free(key);
    }
    // Each extra certificate moves into its own entry, and sk_X509_free then frees only the stack.
    // Every entry records the .p12 file, so deleting one removes that file.
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        putCert(s, newCert(s, UniqueX509(sk_X509_value(ca, i)), {}, file));
    sk_X509_free(ca);
}

// Reads the folder's regular files in sorted order, so which duplicate wins does not depend on
// directory order. A missing folder gives an empty store through the error code.
void loadFolder(Store* s) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(s->folder, ec)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string ext = file.extension().string();
        if (ext == ".p12" || ext == ".pfx") {
            loadPkcs12(s, file);
            continue;
        }
        // Only these extensions hold certificates. .key and .provider files are reached through
        // the certificate beside them.
        if (ext != ".crt" && ext != ".cer" && ext != ".pem") continue;
        auto data = readFile(file);
        if (!data) continue;
        UniqueX509 x = parseX509(*data);
        if (!x) continue;
        const fs::path base = fs::path(file).replace_extension();
        const fs::path keyPath = base.string() + ".key";
        std::optional<KeyInfo> info;
        // Only the key's path is recorded. The key is parsed when a handle is acquired.
        if (fs::exists(keyPath, ec)) info = keyInfoFor(base, keyPath, nullptr);
        Cert* c = newCert(s, std::move(x), std::move(info), file);
        // A duplicate without a key does not replace an entry that has one.
        auto same = std::find_if(s->certs.begin(), s->certs.end(), [&](Cert* o) { return o->der == c->der; });
        if (same != s->certs.end() && (*same)->key && !c->key) {
            releaseCert(c);
            continue;
        }
        // Otherwise the later file in sorted order replaces an earlier entry with the same DER.
        putCert(s, c);
    }
}

// A key from a PKCS #12 file is shared rather than reread. A folder key is parsed from its file on
// every call.
PkeyPtr loadKey(const KeyInfo& info) {
    if (info.memoryKey) return info.memoryKey;
    auto pem = readFile(info.keyPath);
    if (!pem) return nullptr;
    return parseKey(*pem);
}

// Chain searches and key acquisition both check this, so a .key removed after loading counts as
// missing for them.
bool keyPresent(const KeyInfo& info) {
    std::error_code ec;
    return info.memoryKey || fs::exists(info.keyPath, ec);
}

// Writes a folder entry: the certificate, and its key and provider name when it has a key.
bool writeEntry(const fs::path& folder, X509* x, EVP_PKEY* key, const std::string& provider,
                fs::path* certFile, fs::path* keyFile) {
    // Creates the folder if needed, limits it to the owner, and names every file after the
    // certificate's thumbprint. The key and provider files are written first, so a failure can
    // leave a .key without a .crt, which loadFolder ignores.
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    const std::string base = (folder / thumbprint(derOf(x))).string();
    if (key) {
        if (!writeFile(base + ".key", pemOfKey(key), true)) return false;
        if (!writeFile(base + ".provider", provider + "\n", false)) return false;
        if (keyFile) *keyFile = base + ".key";
    }
    if (!writeFile(base + ".crt", pemOfCert(x), false)) return false;
    if (certFile) *certFile = base + ".crt";
    return true;
}

// ---- Signing --------------------------------------------------------------------------------

const EVP_MD* mdForAlg(ALG_ID alg) {
    switch (alg) {
        case CALG_MD5:
            return EVP_md5();
        case CALG_SHA1:
            return EVP_sha1();
        case CALG_SHA_256:
            return EVP_sha256();
        case CALG_SHA_384:
            return EVP_sha384();
        case CALG_SHA_512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// The same hashes by their CNG names. Any other name gives null, which ncryptSignHash reports as
// NTE_NOT_SUPPORTED.
const EVP_MD* mdForName(const char16_t* name) {
    const std::u16string_view n(name);
    if (n == u"MD5") return EVP_md5();
    if (n == u"SHA1") return EVP_sha1();
    if (n == u"SHA256") return EVP_sha256();
    if (n == u"SHA384") return EVP_sha384();
    if (n == u"SHA512") return EVP_sha512();
    return nullptr;
}

// PKCS #1 v1.5 with the DigestInfo of `md`, or over the bare value when `md` is null.
bool rsaSign(EVP_PKEY* k, const EVP_MD* md, const uint8_t* value, size_t len, uint8_t* out, size_t outLen) {
    // The signature must fill outLen exactly, which callers set to the key's modulus size. A
    // shorter result counts as failure.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return false;
    if (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) return false;
    size_t n = outLen;
    return EVP_PKEY_sign(ctx.get(), out, &n, value, len) > 0 && n == outLen;
}

// ECDSA as CNG gives it: r and s big-endian, each as long as the group order.
bool ecdsaSign(EVP_PKEY* k, const uint8_t* value, size_t len, uint8_t* out, size_t half) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return false;
    // OpenSSL produces a DER signature, so its length is asked for first. The signature is then
    // made and split into r and s.
    size_t derLen = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &derLen, value, len) <= 0) return false;
    std::vector<uint8_t> der(derLen);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, value, len) <= 0) return false;
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)), ECDSA_SIG_free);
    if (!sig) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // Each of r and s is left-padded with zeros to half its share, and a value too long for it
    // fails. For P-256, half is 32: out holds r in bytes 0–31 and s in bytes 32–63.
    return BN_bn2binpad(r, out, static_cast<int>(half)) == static_cast<int>(half) &&
           BN_bn2binpad(s, out + half, static_cast<int>(half)) == static_cast<int>(half);
}

// Compares the base id, so an RSA-PSS key, which has its own id, counts as neither RSA nor EC.
bool isRsa(EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA; }
bool isEc(EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == EVP_PKEY_EC; }

// Copies a property-style value out: the size when there is no buffer, ERROR_MORE_DATA when the
// buffer is too short.
BOOL copyOut(const void* data, DWORD size, BYTE* out, DWORD* outLen) {
    if (!outLen) return failWith(E_INVALIDARG, FALSE);
    if (!out) {
        *outLen = size;
        return TRUE;
    }
    // The needed size is written back even on failure, so the caller can retry with a larger
    // buffer.
    if (*outLen < size) {
        *outLen = size;
        return failWith(ERROR_MORE_DATA, FALSE);
    }
    std::memcpy(out, data, size);
    *outLen = size;
    return TRUE;
}

// ---- crypt32 --------------------------------------------------------------------------------

HCERTSTORE certOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para) {
    // The provider argument is an integer id passed as a pointer, so it is compared by value. Only
    // the system-store provider is known.
    if (reinterpret_cast<uintptr_t>(provider) != reinterpret_cast<uintptr_t>(CERT_STORE_PROV_SYSTEM_W))
        return failWith(E_INVALIDARG, HCERTSTORE{});
    // Only the current user's location opens. Any other location fails with ERROR_ACCESS_DENIED.
    if ((flags & kCertSystemStoreLocationMask) != CERT_SYSTEM_STORE_CURRENT_USER)
        return failWith(ERROR_ACCESS_DENIED, HCERTSTORE{});
    const std::string name = qa::utf::fromUtf16(para ? static_cast<const char16_t*>(para) : u"");
    // A name that is empty, holds '/', or is "." or ".." would leave the store's own folder, so it
    // is refused.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return failWith(ERROR_FILE_NOT_FOUND, HCERTSTORE{});
    auto* s = new Store;
    // Each system store is one folder, named after the store under storeFolder's base.
    s->folder = storeFolder(name);
    s->readOnly = (flags & kCertStoreReadonlyFlag) != 0;
    loadFolder(s);  // a folder that does not exist yet is an empty store
    return s;
}

// The list is swapped out before the store's references on its entries are released, and the open
// handle's own reference goes last. Contexts still held keep their entries and the store's memory
// alive.
BOOL certCloseStore(HCERTSTORE h, DWORD) {
    Store* s = storeOf(h);
    if (!s) return failWith(E_INVALIDARG, FALSE);
    s->open = false;
    std::vector<Cert*> certs;
    certs.swap(s->certs);
    for (Cert* c : certs) releaseCert(c);
    releaseStore(s);
    return TRUE;
}

// Returns p in every case. The count rises only for an entry certOf recognises.
PCCERT_CONTEXT certDuplicateCertificateContext(PCCERT_CONTEXT p) {
    if (Cert* c = certOf(p)) ++c->refs;
    return p;
}

// A null context is accepted and succeeds with nothing to do.
BOOL certFreeCertificateContext(PCCERT_CONTEXT p) {
    if (!p) return TRUE;
    Cert* c = certOf(p);
    if (!c) return failWith(E_INVALIDARG, FALSE);
    releaseCert(c);
    return TRUE;
}

// Releases the chain's reference on each certificate, then clears the tag and frees the chain.
void certFreeCertificateChain(PCCERT_CHAIN_CONTEXT p) {
    Chain* ch = chainOf(p);
    if (!ch) return;
    for (Cert* c : ch->certs) releaseCert(c);
    ch->head.magic = 0;
    delete ch;
}

// The issuer of `c` among the store's certificates: same name, and a key that signed it.
Cert* findIssuer(Store* s, Cert* c, const std::vector<Cert*>& chain) {
    if (c->subject == c->issuer) return nullptr;  // self-issued: the root
    for (Cert* o : s->certs) {
        // Candidates already in the chain are skipped, so cross-issued certificates cannot make
        // the walk loop. Among same-named candidates, the first that X509_check_issued accepts in
        // list order wins.
        if (o->subject != c->issuer || std::find(chain.begin(), chain.end(), o) != chain.end()) continue;
        if (X509_check_issued(o->x509.get(), c->x509.get()) == X509_V_OK) return o;
    }
    return nullptr;
}

// Walks from the leaf through findIssuer, taking one reference on each certificate, up to 16
// certificates.
PCCERT_CHAIN_CONTEXT makeChain(Store* s, size_t position) {
    auto* ch = new Chain;
    ch->position = position;
    Cert* cur = s->certs[position];
    while (cur && ch->certs.size() < 16) {
        ++cur->refs;
        ch->certs.push_back(cur);
        cur = findIssuer(s, cur, ch->certs);
    }
    // elements is sized once, before any pointer into it is taken, so the pointers in elementPtrs
    // stay valid.
    ch->elements.resize(ch->certs.size());
    for (size_t i = 0; i < ch->certs.size(); ++i) {
        ch->elements[i].cbSize = sizeof(CERT_CHAIN_ELEMENT);
        ch->elements[i].pCertContext = &ch->certs[i]->head.ctx;
        ch->elementPtrs.push_back(&ch->elements[i]);
    }
    ch->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    ch->simple.cElement = static_cast<DWORD>(ch->elements.size());
    ch->simple.rgpElement = ch->elementPtrs.data();
    ch->simplePtr = &ch->simple;
    ch->head.magic = kChainMagic;
    ch->head.owner = ch;
    ch->head.ctx.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    // There is always exactly one simple chain per context.
    ch->head.ctx.cChain = 1;
    ch->head.ctx.rgpChain = &ch->simplePtr;
    return &ch->head.ctx;
}

// With no issuer list, every key-bearing entry matches. Otherwise the issuer name of each
// certificate along the chain that would be built is compared, so a listed intermediate or root
// name matches a leaf issued under it.
bool issuedByOneOf(const CERT_CHAIN_FIND_BY_ISSUER_PARA* para, Store* s, size_t leaf) {
    if (!para || para->cIssuer == 0) return true;
    // Walk the chain that would be built and look for a listed issuer name.
    std::vector<Cert*> seen;
    // Same walk and 16-certificate limit as makeChain.
    for (Cert* cur = s->certs[leaf]; cur && seen.size() < 16; cur = findIssuer(s, cur, seen)) {
        seen.push_back(cur);
        for (DWORD i = 0; i < para->cIssuer; ++i) {
            const auto& blob = para->rgIssuer[i];
            if (cur->issuer == std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData))
                return true;
        }
    }
    return false;
}

// Resumes after the previous chain's leaf and frees that chain. The leaf's current index in the
// list is preferred, since the list may have changed; the recorded position is used when the leaf
// is no longer in the list.
PCCERT_CHAIN_CONTEXT certFindChainInStore(HCERTSTORE h, DWORD encoding, DWORD flags, DWORD type,
                                          const void* para, PCCERT_CHAIN_CONTEXT prev) {
    size_t start = 0;
    if (Chain* p = chainOf(prev)) {
        start = p->position + 1;
        if (Store* s = storeOf(h)) {
            // Read before certFreeCertificateChain below, which deletes p.
            auto it = std::find(s->certs.begin(), s->certs.end(), p->certs.front());
            if (it != s->certs.end()) start = static_cast<size_t>(it - s->certs.begin()) + 1;
        }
        certFreeCertificateChain(prev);
    }
    Store* s = storeOf(h);
    if (!s || type != CERT_CHAIN_FIND_BY_ISSUER || (encoding & X509_ASN_ENCODING) == 0)
        return failWith(E_INVALIDARG, PCCERT_CHAIN_CONTEXT{});
    const auto* find = static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA*>(para);
    // Without the no-key flag, a match also needs its key to still be present. With the flag, a
    // key record is enough.
    const bool checkKey = (flags & CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG) == 0;
    for (size_t i = start; i < s->certs.size(); ++i) {
        Cert* c = s->certs[i];
        // An entry without a key record never matches.
        if (!c->key || (checkKey && !keyPresent(*c->key))) continue;
        if (!issuedByOneOf(find, s, i)) continue;
        return makeChain(s, i);
    }
    return failWith(CRYPT_E_NOT_FOUND, PCCERT_CHAIN_CONTEXT{});
}

// Only the key-provider-info property exists. Any other id, or an entry without a key, gives
// CRYPT_E_NOT_FOUND.
BOOL certGetCertificateContextProperty(PCCERT_CONTEXT p, DWORD id, void* data, DWORD* size) {
    Cert* c = certOf(p);
    if (!c || !size) return failWith(E_INVALIDARG, FALSE);
    if (id != CERT_KEY_PROV_INFO_PROP_ID || !c->key) return failWith(CRYPT_E_NOT_FOUND, FALSE);

    // The record, then the container and provider names as wide strings, in one block.
    const std::u16string container = qa::utf::toUtf16(c->key->container);
    const std::u16string provider = qa::utf::toUtf16(c->key->provider);
    // The block is the record followed by both names as NUL-terminated UTF-16. Example: container
    // "AB12" and a 38-character provider take sizeof the record + 10 + 78 bytes.
    const size_t total = sizeof(CRYPT_KEY_PROV_INFO) + (container.size() + 1) * sizeof(char16_t) +
                         (provider.size() + 1) * sizeof(char16_t);
    std::vector<BYTE> block(total, 0);
    auto* strings = reinterpret_cast<char16_t*>(block.data() + sizeof(CRYPT_KEY_PROV_INFO));
    std::memcpy(strings, container.data(), container.size() * sizeof(char16_t));
    char16_t* prov = strings + container.size() + 1;
    std::memcpy(prov, provider.data(), provider.size() * sizeof(char16_t));
    if (!data) {
        *size = static_cast<DWORD>(total);
        return TRUE;
    }
    // A buffer that is too short gets the needed size back, with ERROR_MORE_DATA.
    if (*size < total) {
        *size = static_cast<DWORD>(total);
        return failWith(ERROR_MORE_DATA, FALSE);
    }
    // The pointers must point into the caller's copy.
    auto* out = static_cast<BYTE*>(data);
    std::memcpy(out, block.data(), total);
    auto* outStrings = reinterpret_cast<char16_t*>(out + sizeof(CRYPT_KEY_PROV_INFO));
    // The record is written last, with pointers into the caller's buffer, so the copy stays valid
    // after the local block is gone.
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = outStrings;
    info.pwszProvName = outStrings + container.size() + 1;
    const bool cng = isCngProvider(c->key->provider);
    // CNG providers report provider type 0.
    info.dwProvType = cng ? 0 : capiProviderType(c->key->provider);
    info.dwKeySpec = c->key->keySpec;
    std::memcpy(out, &info, sizeof info);
    *size = static_cast<DWORD>(total);
    return TRUE;
}

// A key opens as CNG when its provider is CNG or it is an EC key, because cryptSignHashA signs RSA
// keys only.
KeyObject* openKey(const KeyInfo& info, PkeyPtr pkey) {
    auto* k = new KeyObject;
    k->cng = isCngProvider(info.provider) || isEc(pkey.get());
    k->pkey = std::move(pkey);
    k->info = info;
    return k;
}

// Gives a handle to the entry's private key, reusing a key object cached by an earlier call with
// CRYPT_ACQUIRE_CACHE_FLAG. A new key object is loaded from memory or from its file, and with the
// compare flag it is checked against the certificate's public key.
BOOL cryptAcquireCertificatePrivateKey(PCCERT_CONTEXT p, DWORD flags, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* handle, DWORD* keySpec,
                                       BOOL* mustFree) {
    Cert* c = certOf(p);
    if (!c || !handle) return failWith(E_INVALIDARG, FALSE);
    if (!c->key) return failWith(CRYPT_E_NO_KEY_PROPERTY, FALSE);
    KeyObject* k = c->cachedKey;
    if (!k) {
        // A recorded key whose file is gone fails with NTE_BAD_KEYSET. A key file that exists but
        // does not parse fails with NTE_BAD_DATA.
        if (!keyPresent(*c->key)) return failWith(NTE_BAD_KEYSET, FALSE);
        PkeyPtr pkey = loadKey(*c->key);
        if (!pkey) return failWith(NTE_BAD_DATA, FALSE);
        if ((flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) &&
            X509_check_private_key(c->x509.get(), pkey.get()) != 1)
            return failWith(kNteBadPublicKey, FALSE);
        k = openKey(*c->key, std::move(pkey));
    }
    // A CNG key needs the caller's consent to a CNG handle; a CryptoAPI key cannot give one.
    const bool refused =
        k->cng ? (flags & kAnyNcryptFlag) == 0 : (flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) != 0;
    if (refused) {
        // A key object made by this call is freed here. A cached one stays with its entry.
        if (k != c->cachedKey) deleteKeyObject(k);
        return failWith(kNteBadProvider, FALSE);
    }
    const bool cache = (flags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
    // The entry then owns the key object and frees it in releaseCert, which is why mustFree tells
    // the caller not to free it.
    if (cache) c->cachedKey = k;
    *handle = reinterpret_cast<ULONG_PTR>(k);
    // CNG handles report CERT_NCRYPT_KEY_SPEC; CryptoAPI handles report the key's own spec.
    if (keySpec) *keySpec = k->cng ? CERT_NCRYPT_KEY_SPEC : k->info.keySpec;
    if (mustFree) *mustFree = cache ? FALSE : TRUE;
    return TRUE;
}

// ---- advapi32 -------------------------------------------------------------------------------

BOOL cryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* out) {
    // Only a CryptoAPI key handle can serve as the provider. A CNG handle fails with NTE_BAD_UID.
    KeyObject* k = keyOf(prov);
    if (!k || k->cng || !out) return failWith(NTE_BAD_UID, FALSE);
    if (key != 0) return failWith(NTE_BAD_KEY, FALSE);
    if (flags != 0) return failWith(NTE_BAD_FLAGS, FALSE);
    const EVP_MD* md = mdForAlg(alg);
    const bool sha2 = alg == CALG_SHA_256 || alg == CALG_SHA_384 || alg == CALG_SHA_512;
    // SHA-2 ids fail with NTE_BAD_ALGID on the providers that capiKnowsSha2 rejects, even though a
    // digest exists for them.
    if (!md || (sha2 && !capiKnowsSha2(k->info.provider))) return failWith(NTE_BAD_ALGID, FALSE);
    auto* h = new HashObject;
    // The hash shares the key, so it can still sign after its provider handle is released.
    h->pkey = k->pkey;
    h->provider = k->info.provider;
    h->alg = alg;
    // No data is ever hashed here. cryptSetHashParam sets the value whole, and until then it holds
    // zeros of the digest's length.
    h->value.resize(static_cast<size_t>(EVP_MD_get_size(md)));
    *out = reinterpret_cast<HCRYPTHASH>(h);
    return TRUE;
}

BOOL cryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* len, DWORD flags) {
    HashObject* h = hashOf(hash);
    if (!h) return failWith(NTE_BAD_HASH, FALSE);
    if (flags != 0) return failWith(NTE_BAD_FLAGS, FALSE);
    // HP_HASHSIZE reports the length in bytes, for example 32 for CALG_SHA_256.
    const auto size = static_cast<DWORD>(h->value.size());
    switch (param) {
        case HP_HASHSIZE:
            return copyOut(&size, sizeof size, data, len);
        case kHpAlgid:
            return copyOut(&h->alg, sizeof h->alg, data, len);
        case HP_HASHVAL:
            return copyOut(h->value.data(), size, data, len);
        default:
            return failWith(kNteBadType, FALSE);
    }
}

BOOL cryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) {
    HashObject* h = hashOf(hash);
    if (!h) return failWith(NTE_BAD_HASH, FALSE);
    if (flags != 0) return failWith(NTE_BAD_FLAGS, FALSE);
    if (param != HP_HASHVAL) return failWith(kNteBadType, FALSE);
    if (!data) return failWith(ERROR_INVALID_PARAMETER, FALSE);
    std::memcpy(h->value.data(), data, h->value.size());  // the provider reads one hash length
    // cryptSignHashA refuses a hash whose value was never set.
    h->valueSet = true;
    return TRUE;
}

// Signs the set value with PKCS #1 v1.5 and returns it in CryptoAPI's reversed byte order. A null
// buffer or a short one is handled like copyOut: the needed size comes back.
BOOL cryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR, DWORD flags, BYTE* sig, DWORD* len) {
    HashObject* h = hashOf(hash);
    if (!h || !len) return failWith(NTE_BAD_HASH, FALSE);
    if ((flags & ~CRYPT_NOHASHOID) != 0) return failWith(NTE_BAD_FLAGS, FALSE);
    // Both key specs reach the same key. Any other spec fails with kNteNoKey.
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return failWith(kNteNoKey, FALSE);
    if (!isRsa(h->pkey.get())) return failWith(NTE_BAD_KEY, FALSE);
    if (!h->valueSet) return failWith(NTE_BAD_HASH, FALSE);
    const auto size = static_cast<DWORD>(EVP_PKEY_get_size(h->pkey.get()));
    if (!sig) {
        *len = size;
        return TRUE;
    }
    if (*len < size) {
        *len = size;
        return failWith(ERROR_MORE_DATA, FALSE);
    }
    // CRYPT_NOHASHOID signs the bare value, with no DigestInfo.
    const EVP_MD* md = (flags & CRYPT_NOHASHOID) ? nullptr : mdForAlg(h->alg);
    if (!rsaSign(h->pkey.get(), md, h->value.data(), h->value.size(), sig, size))
        return failWith(NTE_BAD_DATA, FALSE);
    std::reverse(sig, sig + size);  // CryptoAPI's byte order: least significant first
    *len = size;
    return TRUE;
}

BOOL cryptDestroyHash(HCRYPTHASH hash) {
    HashObject* h = hashOf(hash);
    if (!h) return failWith(NTE_BAD_HASH, FALSE);
    h->magic = 0;
    delete h;
    return TRUE;
}

// Frees a key object from cryptAcquireContextA or from an uncached acquire. CNG handles are
// refused.
BOOL cryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
    KeyObject* k = keyOf(prov);
    if (!k || k->cng) return failWith(NTE_BAD_UID, FALSE);
    if (flags != 0) return failWith(NTE_BAD_FLAGS, FALSE);
    deleteKeyObject(k);
    return TRUE;
}

// Names are returned as narrow strings with the NUL counted, so a 5-character provider name needs
// 6 bytes.
BOOL cryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* len, DWORD flags) {
    KeyObject* k = keyOf(prov);
    if (!k || k->cng) return failWith(NTE_BAD_UID, FALSE);
    if (flags != 0) return failWith(NTE_BAD_FLAGS, FALSE);
    switch (param) {
        case PP_CONTAINER:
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

// Opens or deletes a key in the personal store's folder by container name, which is the stem of
// its .key file. The requested type must equal capiProviderType, and the provider must not be a
// CNG one.
BOOL cryptAcquireContextA(HCRYPTPROV* out, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags) {
    if (!out || !container || !provider) return failWith(NTE_BAD_KEYSET, FALSE);
    *out = 0;
    if (isCngProvider(provider) || type != capiProviderType(provider))
        return failWith(kNteBadProvider, FALSE);
    // CRYPT_DELETEKEYSET removes only the .key file. The certificate and its .provider file stay.
    if (flags != 0 && flags != CRYPT_DELETEKEYSET) return failWith(NTE_BAD_FLAGS, FALSE);
    const std::string name = container;
    if (name.empty() || name.find('/') != std::string::npos) return failWith(NTE_BAD_KEYSET, FALSE);
    const fs::path base = fs::path(storeFolder("MY")) / name;
    const fs::path keyPath = base.string() + ".key";
    std::error_code ec;
    if (!fs::exists(keyPath, ec)) return failWith(NTE_BAD_KEYSET, FALSE);
    if (flags == CRYPT_DELETEKEYSET) {
        fs::remove(keyPath, ec);
        return ec ? failWith(ERROR_ACCESS_DENIED, FALSE) : TRUE;
    }
    KeyInfo info = keyInfoFor(base, keyPath, nullptr);
    // The provider asked for must equal the one recorded beside the key.
    if (info.provider != provider) return failWith(NTE_BAD_KEYSET, FALSE);
    PkeyPtr pkey = loadKey(info);
    if (!pkey) return failWith(NTE_BAD_DATA, FALSE);
    *out = reinterpret_cast<HCRYPTPROV>(openKey(info, std::move(pkey)));
    return TRUE;
}

// ---- ncrypt ---------------------------------------------------------------------------------

SECURITY_STATUS ncryptStatus(DWORD s) { return static_cast<SECURITY_STATUS>(s); }

// The result length is written before sig is looked at. RSA keys give their modulus size; EC keys
// give twice the coordinate size.
SECURITY_STATUS ncryptSignHash(NCRYPT_KEY_HANDLE key, void* padding, BYTE* value, DWORD valueLen, BYTE* sig,
                               DWORD sigLen, DWORD* result, DWORD flags) {
    KeyObject* k = keyOf(key);
    if (!k || !k->cng) return ncryptStatus(NTE_INVALID_HANDLE);
    if (!value || !result) return ncryptStatus(NTE_INVALID_PARAMETER);
    EVP_PKEY* pkey = k->pkey.get();
    const EVP_MD* md = nullptr;
    size_t size = 0;
    if (isRsa(pkey)) {
        if (flags == BCRYPT_PAD_PSS) return ncryptStatus(NTE_NOT_SUPPORTED);
        if (flags != BCRYPT_PAD_PKCS1 || !padding) return ncryptStatus(NTE_INVALID_PARAMETER);
        const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(padding);
        if (info->pszAlgId) {
            md = mdForName(info->pszAlgId);
            if (!md) return ncryptStatus(NTE_NOT_SUPPORTED);
            if (valueLen != static_cast<DWORD>(EVP_MD_get_size(md)))
                return ncryptStatus(NTE_INVALID_PARAMETER);
        }
        size = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    } else if (isEc(pkey)) {
        if (flags != 0) return ncryptStatus(NTE_BAD_FLAGS);
        // For P-384, (384 + 7) / 8 = 48, so the signature is 96 bytes.
        size = 2 * ((static_cast<size_t>(EVP_PKEY_get_bits(pkey)) + 7) / 8);
    } else {
        return ncryptStatus(NTE_NOT_SUPPORTED);
    }
    *result = static_cast<DWORD>(size);
    if (!sig) return 0;
    if (sigLen < size) return ncryptStatus(NTE_BUFFER_TOO_SMALL);
    const bool ok = isRsa(pkey) ? rsaSign(pkey, md, value, valueLen, sig, size)
                                : ecdsaSign(pkey, value, valueLen, sig, size / 2);
    return ok ? 0 : ncryptStatus(NTE_BAD_DATA);
}

// Frees CNG key objects only. CryptoAPI ones go through cryptReleaseContext.
SECURITY_STATUS ncryptFreeObject(NCRYPT_HANDLE h) {
    KeyObject* k = keyOf(h);
    if (!k || !k->cng) return ncryptStatus(NTE_INVALID_HANDLE);
    deleteKeyObject(k);
    return 0;
}

SECURITY_STATUS ncryptDeleteKey(NCRYPT_KEY_HANDLE h, DWORD flags) {
    KeyObject* k = keyOf(h);
    if (!k || !k->cng) return ncryptStatus(NTE_INVALID_HANDLE);
    if (flags != 0) return ncryptStatus(NTE_BAD_FLAGS);
    std::error_code ec;
    // A key held only in memory has no file to remove. If an existing path cannot be removed, the
    // call fails with NTE_BAD_KEYSET and the handle stays open.
    if (!k->info.keyPath.empty() && !fs::remove(k->info.keyPath, ec)) return ncryptStatus(NTE_BAD_KEYSET);
    deleteKeyObject(k);  // a deleted key's handle is freed by the call
    return 0;
}

// ---- Import and deletion of certificates ----------------------------------------------------

HCERTSTORE pfxImportCertStore(CRYPT_DATA_BLOB* blob, LPCWSTR password, DWORD flags) {
    // A zero-length blob with null data gets through this check, then fails to decode with
    // CRYPT_E_BAD_ENCODE.
    if (!blob || (!blob->pbData && blob->cbData)) return failWith(E_INVALIDARG, HCERTSTORE{});
    const unsigned char* p = blob->pbData;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(blob->cbData));
    if (!p12) return failWith(CRYPT_E_BAD_ENCODE, HCERTSTORE{});
    const std::string pass = qa::utf::fromUtf16(password ? password : u"");
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // When no password is given, the MAC is tried both as absent and as an empty string.
    const bool macOk = pass.empty() ? (PKCS12_verify_mac(p12, nullptr, 0) || PKCS12_verify_mac(p12, "", 0))
                                    : PKCS12_verify_mac(p12, pass.c_str(), static_cast<int>(pass.size()));
    const int ok = macOk && PKCS12_parse(p12, pass.c_str(), &key, &cert, &ca);
    PKCS12_free(p12);
    // The MAC is judged first, so a wrong password reports ERROR_INVALID_PASSWORD and never a
    // decoding error.
    if (!macOk) return failWith(ERROR_INVALID_PASSWORD, HCERTSTORE{});
    if (!ok) return failWith(CRYPT_E_BAD_ENCODE, HCERTSTORE{});

    // The returned store lives in memory, with no folder, so adding to it only changes its list.
    auto* s = new Store;  // in memory: no folder
    if (cert) {
        std::optional<KeyInfo> info;
        if (key) {
            info.emplace();
            // The CNG preference flag picks the default CNG provider. Without it the legacy
            // CryptoAPI provider is used, and hashes on it then cannot be SHA-2.
            info->provider = (flags & PKCS12_PREFER_CNG_KSP) ? kDefaultProvider : kLegacyProvider;
            // The container is named by thumbprint, the same stem that a later add into a folder
            // store gives the entry's files.
            info->container = thumbprint(derOf(cert));
            info->memoryKey = own(key);
        }
        putCert(s, newCert(s, UniqueX509(cert), std::move(info), {}));
    } else {
        EVP_PKEY_free(key);
    }
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        putCert(s, newCert(s, UniqueX509(sk_X509_value(ca, i)), {}, {}));
    sk_X509_free(ca);
    return s;
}

// Frees prev and returns the entry after it, with a new reference. If prev is no longer in the
// list, the enumeration ends with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT certEnumCertificatesInStore(HCERTSTORE h, PCCERT_CONTEXT prev) {
    Store* s = storeOf(h);
    size_t start = 0;
    if (Cert* p = certOf(prev)) {
        if (s) {
            auto it = std::find(s->certs.begin(), s->certs.end(), p);
            start = it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
        }
        releaseCert(p);
    }
    if (!s) return failWith(E_INVALIDARG, PCCERT_CONTEXT{});
    if (start >= s->certs.size()) return failWith(CRYPT_E_NOT_FOUND, PCCERT_CONTEXT{});
    Cert* c = s->certs[start];
    ++c->refs;
    return &c->head.ctx;
}

// Adds a copy of the entry. A folder store first writes the certificate and key into its folder,
// so the copy's key then lives in a file there.
BOOL certAddCertificateContextToStore(HCERTSTORE h, PCCERT_CONTEXT p, DWORD disposition,
                                      PCCERT_CONTEXT* out) {
    if (out) *out = nullptr;
    Store* s = storeOf(h);
    Cert* src = certOf(p);
    if (!s || !src) return failWith(E_INVALIDARG, FALSE);
    if (s->readOnly) return failWith(ERROR_ACCESS_DENIED, FALSE);
    auto same = std::find_if(s->certs.begin(), s->certs.end(), [&](Cert* o) { return o->der == src->der; });
    if (same != s->certs.end()) {
        // An existing same-DER entry makes ADD_NEW fail and is returned unchanged for
        // USE_EXISTING. The other dispositions go on and replace it through putCert.
        if (disposition == kCertStoreAddNew) return failWith(CRYPT_E_EXISTS, FALSE);
        if (disposition == kCertStoreAddUseExisting) {
            if (out) *out = certDuplicateCertificateContext(&(*same)->head.ctx);
            return TRUE;
        }
    }
    if (disposition != kCertStoreAddNew && disposition != kCertStoreAddUseExisting &&
        disposition != CERT_STORE_ADD_REPLACE_EXISTING && disposition != kCertStoreAddAlways)
        return failWith(E_INVALIDARG, FALSE);

    std::optional<KeyInfo> info = src->key;
    fs::path file;
    if (!s->folder.empty()) {
        PkeyPtr key = info ? loadKey(*info) : nullptr;
        // A key that cannot be loaded fails the add before anything is written.
        if (info && !key) return failWith(NTE_BAD_KEYSET, FALSE);
        fs::path keyFile;
        if (!writeEntry(s->folder, src->x509.get(), key.get(), info ? info->provider : std::string(), &file,
                        &keyFile))
            return failWith(ERROR_ACCESS_DENIED, FALSE);
        // The copy's key record now points at the written .key file, named by thumbprint, and no
        // longer at any memory key.
        if (info) {
            info->container = thumbprint(src->der);
            info->keyPath = keyFile;
            info->memoryKey = nullptr;
        }
    }
    // X509_dup gives the new entry its own certificate, independent of how long src lives.
    Cert* c = newCert(s, UniqueX509(X509_dup(src->x509.get())), std::move(info), file);
    putCert(s, c);
    if (out) *out = certDuplicateCertificateContext(&c->head.ctx);
    return TRUE;
}

// Supports CERT_FIND_EXISTING, which matches by DER, and kCertFindAny. prev is released and the
// search resumes after it, as in enumeration.
PCCERT_CONTEXT certFindCertificateInStore(HCERTSTORE h, DWORD, DWORD flags, DWORD type, const void* para,
                                          PCCERT_CONTEXT prev) {
    Store* s = storeOf(h);
    size_t start = 0;
    if (Cert* p = certOf(prev)) {
        if (s) {
            auto it = std::find(s->certs.begin(), s->certs.end(), p);
            start = it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
        }
        releaseCert(p);
    }
    if (!s || flags != 0) return failWith(E_INVALIDARG, PCCERT_CONTEXT{});
    const Cert* wanted = nullptr;
    if (type == CERT_FIND_EXISTING) {
        wanted = certOf(static_cast<PCCERT_CONTEXT>(para));
        if (!wanted) return failWith(E_INVALIDARG, PCCERT_CONTEXT{});
    } else if (type != kCertFindAny) {
        return failWith(E_INVALIDARG, PCCERT_CONTEXT{});
    }
    for (size_t i = start; i < s->certs.size(); ++i) {
        Cert* c = s->certs[i];
        if (wanted && c->der != wanted->der) continue;
        ++c->refs;
        return &c->head.ctx;
    }
    return failWith(CRYPT_E_NOT_FOUND, PCCERT_CONTEXT{});
}

// Consumes the caller's reference on every path, including the read-only failure.
BOOL certDeleteCertificateFromStore(PCCERT_CONTEXT p) {
    Cert* c = certOf(p);
    if (!c) return failWith(E_INVALIDARG, FALSE);
    Store* s = c->store;
    if (s->readOnly) {
        releaseCert(c);
        return failWith(ERROR_ACCESS_DENIED, FALSE);
    }
    // The key stays: deleting a certificate does not delete its key.
    if (!c->file.empty()) {
        std::error_code ec;
        fs::remove(c->file, ec);
        // The .provider file goes with the certificate. For an entry loaded from a .p12, the file
        // removed is the .p12 itself, with every certificate it held.
        fs::remove(fs::path(c->file).replace_extension(".provider"), ec);
    }
    auto it = std::find(s->certs.begin(), s->certs.end(), c);
    // Only an entry still in the list gives up the store's reference, so a second delete of the
    // same entry skips this.
    if (it != s->certs.end()) {
        s->certs.erase(it);
        releaseCert(c);  // the store's reference
    }
    releaseCert(c);  // the caller's reference, which the call consumes
    return TRUE;
}

// ---- kernel32 -------------------------------------------------------------------------------

DWORD getLastError() { return tLastError; }
// The value stays with this thread until it is set again.
void setLastError(DWORD code) { tLastError = code; }

// The system's texts for the codes the stand-in reports, as Windows words them.
const char* systemText(DWORD code) {
    // A code without a text here makes formatMessageA fail with kErrorMrMidNotFound.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.\r\n";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.\r\n";
        case ERROR_INVALID_HANDLE:
            return "The handle is invalid.\r\n";
        case ERROR_INVALID_PASSWORD:
            return "The specified network password is not correct.\r\n";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.\r\n";
        case ERROR_MORE_DATA:
            return "More data is available.\r\n";
        case E_INVALIDARG:
            return "The parameter is incorrect.\r\n";
        case NTE_BAD_UID:
            return "Bad UID.\r\n";
        case NTE_BAD_HASH:
            return "Bad Hash.\r\n";
        case NTE_BAD_KEY:
            return "Bad Key.\r\n";
        case NTE_BAD_DATA:
            return "Bad Data.\r\n";
        case NTE_BAD_ALGID:
            return "Invalid algorithm specified.\r\n";
        case NTE_BAD_FLAGS:
            return "Invalid flags specified.\r\n";
        case kNteBadType:
            return "Invalid type specified.\r\n";
        case kNteNoKey:
            return "Key does not exist.\r\n";
        case kNteBadProvider:
            return "Invalid provider specified.\r\n";
        case kNteBadPublicKey:
            return "Provider's public key is invalid.\r\n";
        case NTE_BAD_KEYSET:
            return "Keyset does not exist\r\n";
        case NTE_USER_CANCELLED:
            return "The action was cancelled by the user.\r\n";
        case CRYPT_E_BAD_ENCODE:
            return "An error occurred during encode or decode operation.\r\n";
        case CRYPT_E_NOT_FOUND:
            return "Cannot find object or property.\r\n";
        case CRYPT_E_EXISTS:
            return "The object or property already exists.\r\n";
        case CRYPT_E_NO_KEY_PROPERTY:
            return "Cannot find the certificate and private key for decryption.\r\n";
        case SCARD_E_NO_SMARTCARD:
            return "The operation requires a Smart Card, but no Smart Card is currently in the device.\r\n";
        case SCARD_W_CANCELLED_BY_USER:
            return "The action was cancelled by the user.\r\n";
        default:
            return nullptr;
    }
}

// Returns the length without the NUL, and the caller frees the block with localFree.
DWORD formatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD, va_list*) {
    const DWORD needed = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
    if ((flags & needed) != needed || !buffer) return failWith(ERROR_INVALID_PARAMETER, DWORD{0});
    const char* text = systemText(id);
    if (!text) return failWith(kErrorMrMidNotFound, DWORD{0});
    const size_t n = std::strlen(text);
    auto* block = static_cast<char*>(std::malloc(n + 1));
    if (!block) return failWith(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    std::memcpy(block, text, n + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(n);
}

HLOCAL localFree(HLOCAL p) {
    std::free(p);
    return nullptr;
}

}  // namespace

// The base is XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, else the
// temporary folder, and the program's folder and the store name go below it. Example: HOME=/home/a
// with no XDG_DATA_HOME and store "MY" gives /home/a/.local/share, then the program's folder, then
// MY.
std::string storeFolder(const std::string& storeName) {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    return (base / "quillar-assinador" / storeName).string();
}

// Adds a certificate, with its key when one is given, to the personal store's folder. The key must
// parse and match the certificate before anything is written. An empty provider name means
// kDefaultProvider.
qa::Error addPem(const std::string& certPem, const std::string& keyPemOrEmpty,
                 const std::string& providerName) {
    UniqueX509 x = parseX509(certPem);
    if (!x) return qa::plainError("invalid certificate");
    PkeyPtr key;
    if (!keyPemOrEmpty.empty()) {
        key = parseKey(keyPemOrEmpty);
        if (!key) return qa::plainError("invalid private key");
        if (X509_check_private_key(x.get(), key.get()) != 1)
            return qa::plainError("key does not match certificate");
    }
    const std::string provider = providerName.empty() ? kDefaultProvider : providerName;
    if (!writeEntry(storeFolder("MY"), x.get(), key.get(), provider, nullptr, nullptr))
        return qa::plainError("cannot write to " + storeFolder("MY"));
    // A null error means the entry was written.
    return nullptr;
}

}  // namespace certstore::standin

namespace certstore {

const Calls& platformCalls() {
    using namespace standin;
    static const Calls table{
        .CertOpenStore = certOpenStore,
        .CertCloseStore = certCloseStore,
        .CertFindChainInStore = certFindChainInStore,
        .CertFreeCertificateChain = certFreeCertificateChain,
        .CertDuplicateCertificateContext = certDuplicateCertificateContext,
        .CertFreeCertificateContext = certFreeCertificateContext,
        .CertGetCertificateContextProperty = certGetCertificateContextProperty,
        .CryptAcquireCertificatePrivateKey = cryptAcquireCertificatePrivateKey,
        .CryptCreateHash = cryptCreateHash,
        .CryptGetHashParam = cryptGetHashParam,
        .CryptSetHashParam = cryptSetHashParam,
        .CryptSignHashA = cryptSignHashA,
        .CryptDestroyHash = cryptDestroyHash,
        .CryptReleaseContext = cryptReleaseContext,
        .NCryptSignHash = ncryptSignHash,
        .NCryptFreeObject = ncryptFreeObject,
        .GetLastError = getLastError,
        .SetLastError = setLastError,
        .FormatMessageA = formatMessageA,
        .LocalFree = localFree,
        .PFXImportCertStore = pfxImportCertStore,
        .CertEnumCertificatesInStore = certEnumCertificatesInStore,
        .CertAddCertificateContextToStore = certAddCertificateContextToStore,
        .CertFindCertificateInStore = certFindCertificateInStore,
        .CertDeleteCertificateFromStore = certDeleteCertificateFromStore,
        .NCryptDeleteKey = ncryptDeleteKey,
        .CryptAcquireContextA = cryptAcquireContextA,
        .CryptGetProvParam = cryptGetProvParam,
    };
    return table;
}

// A modifiable copy of that table, made on first use. Changing it leaves platformCalls() as it
// was.
Calls& calls() {
    static Calls table = platformCalls();
    return table;
}

}  // namespace certstore
