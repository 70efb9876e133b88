#include "certstore/nss/nss_inventory.hpp"

#include "certstore/nss/nss_api.hpp"

namespace certstore::nss {
namespace {

bool initialised() { return api() && api()->NSS_IsInitialized(); }

// Text of a fixed-width, blank-padded PKCS#11 field.
std::string field(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

std::vector<TokenRecord> tokenRecords() {
    std::vector<TokenRecord> r;
    if (!initialised()) return r;
    SECMODListLock* lock = api()->SECMOD_GetDefaultModuleListLock();
    api()->SECMOD_GetReadLock(lock);
    for (SECMODModuleList* l = api()->SECMOD_GetDefaultModuleList(); l; l = l->next) {
        SECMODModule* m = l->module;
        if (!m) continue;
        for (int i = 0; i < m->slotCount; ++i) {
            PK11SlotInfo* s = m->slots[i];
            if (!s || !api()->PK11_IsPresent(s)) continue;
            CK_TOKEN_INFO info{};
            if (api()->PK11_GetTokenInfo(s, &info) != SECSuccess) continue;
            TokenRecord t;
            t.module = m->commonName ? m->commonName : "";
            t.label = field(info.label, sizeof info.label);
            t.manufacturer = field(info.manufacturerID, sizeof info.manufacturerID);
            t.model = field(info.model, sizeof info.model);
            t.software = api()->PK11_IsInternal(s);
            t.needsLogin = api()->PK11_NeedLogin(s);
            r.push_back(std::move(t));
        }
    }
    api()->SECMOD_ReleaseReadLock(lock);
    return r;
}

qa::Result<Inventory> allCertificates() {
    if (!initialised()) return qa::fail(qa::plainError("o NSS não foi aberto"));
    Inventory r;
    CERTCertList* list = api()->PK11_ListCerts(PK11CertListUnique, nullptr);
    if (!list) return r;
    for (CERTCertListNode* n = CERT_LIST_HEAD(list); !CERT_LIST_END(n, list); n = CERT_LIST_NEXT(n)) {
        auto p = x509::parseCertificate({n->cert->derCert.data, n->cert->derCert.len});
        if (p && *p) {
            r.certificates.push_back(std::move(*p));
        } else {
            ++r.unreadable;
        }
    }
    api()->CERT_DestroyCertList(list);
    return r;
}

}  // namespace certstore::nss
