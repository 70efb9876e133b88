/*
 * Creates the objects behind handles and maps handles back to them. newStore and newCert make
 * reference-counted objects through Ref::share. newCert also points the CERT_CONTEXT inside each
 * Cert at that Cert's own DER bytes and store, and putCert keeps each store's list free of
 * duplicate encodings. The lookup functions accept a raw handle only when the object's magic field
 * matches, and storeOf also requires the store to be open. Destructors clear the magic field.
 */
#include "objects.hpp"

#include <algorithm>

namespace certstore::standin {

namespace {

std::string derOf(X509* x) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509(x, &buf);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return der;
}

std::string nameDer(const X509_NAME* name) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509_NAME(name, &buf);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return der;
}

}  // namespace

DWORD& lastError() {
    thread_local DWORD value = 0;
    return value;
}

Store::~Store() { magic = 0; }

Ref<Store> newStore(fs::path folder, bool readOnly) {
    auto s = Ref<Store>::share(new Store);
    s->folder = std::move(folder);
    s->readOnly = readOnly;
    return s;
}

Ref<Cert> newCert(const Ref<Store>& store, UniqueX509 x, std::optional<KeyInfo> key, fs::path file) {
    auto c = Ref<Cert>::share(new Cert);
    c->head.magic = Cert::kMagic;
    c->head.owner = c.get();
    c->store = store;
    // der is filled before pbCertEncoded points into it, and it must not change afterwards, or the
    // context would point at freed bytes.
    c->der = derOf(x.get());
    c->subject = nameDer(X509_get_subject_name(x.get()));
    c->issuer = nameDer(X509_get_issuer_name(x.get()));
    c->x509 = std::move(x);
    c->key = std::move(key);
    c->file = std::move(file);
    c->head.ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    c->head.ctx.pbCertEncoded = reinterpret_cast<BYTE*>(c->der.data());
    c->head.ctx.cbCertEncoded = static_cast<DWORD>(c->der.size());
    c->head.ctx.hCertStore = store.get();
    return c;
}

void putCert(Store& s, Ref<Cert> c) {
    auto same =
        std::find_if(s.certs.begin(), s.certs.end(), [&](const Ref<Cert>& o) { return o->der == c->der; });
    // Replacing an entry releases the list's reference on the old Cert; a caller that still holds
    // its context keeps that Cert alive.
    if (same != s.certs.end())
        *same = std::move(c);
    else
        s.certs.push_back(std::move(c));
}

Store* storeOf(HCERTSTORE h) {
    auto* s = static_cast<Store*>(h);
    // A closed store can still exist while contexts hold references to it, but its handle is
    // refused here.
    return (s && s->magic == Store::kMagic && s->open) ? s : nullptr;
}

Cert* certOf(PCCERT_CONTEXT p) {
    if (!p) return nullptr;
    // ctx is the first member of the standard-layout CertHeader, so a context pointer is also the
    // header's address; the magic check rejects any context that newCert did not make.
    const auto* h = reinterpret_cast<const CertHeader*>(p);
    return h->magic == Cert::kMagic ? h->owner : nullptr;
}

Chain* chainOf(PCCERT_CHAIN_CONTEXT p) {
    if (!p) return nullptr;
    const auto* h = reinterpret_cast<const ChainHeader*>(p);
    return h->magic == Chain::kMagic ? h->owner : nullptr;
}

KeyObject* keyOf(ULONG_PTR h) {
    auto* k = reinterpret_cast<KeyObject*>(h);
    return (k && k->magic == KeyObject::kMagic) ? k : nullptr;
}

HashObject* hashOf(HCRYPTHASH h) {
    auto* o = reinterpret_cast<HashObject*>(h);
    return (o && o->magic == HashObject::kMagic) ? o : nullptr;
}

}  // namespace certstore::standin
