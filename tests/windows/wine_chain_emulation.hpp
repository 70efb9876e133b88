// Wine's CertFindChainInStore is a stub (it returns NULL and leaves the last error at 0), so under
// Wine a real listing is always empty. Tests that need certificates listed replace that one call
// of the certstore call layer with this emulation; everything else stays real crypt32.
//
// The emulation walks the store with CertEnumCertificatesInStore, keeps the certificates that have
// a key-provider-information property, and builds for each a one-chain context whose elements are
// the certificate and its issuers as found in the same store (CertGetIssuerCertificateFromStore),
// up to a self-issued root. Like the real call, it releases the previous context passed in and
// ends with CRYPT_E_NOT_FOUND.
//
// Usage: `winechain::Installed emulation;` in a test; the call table is restored when it goes out
// of scope.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "certstore/windows/calls.hpp"

namespace winechain {

struct Chain {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    std::vector<PCCERT_CONTEXT> certs;  // one reference each
    PCCERT_CONTEXT position = nullptr;  // enumeration cursor: a reference on the leaf
};

// The chain contexts made by the emulation and not yet released.
inline std::map<PCCERT_CHAIN_CONTEXT, std::unique_ptr<Chain>>& liveChains() {
    static std::map<PCCERT_CHAIN_CONTEXT, std::unique_ptr<Chain>> live;
    return live;
}

// Releases one of our chain contexts and hands back its enumeration cursor.
inline PCCERT_CONTEXT releaseChain(PCCERT_CHAIN_CONTEXT context) {
    auto it = liveChains().find(context);
    if (it == liveChains().end()) return nullptr;
    std::unique_ptr<Chain> chain = std::move(it->second);
    liveChains().erase(it);
    for (PCCERT_CONTEXT c : chain->certs) CertFreeCertificateContext(c);
    return chain->position;
}

inline void WINAPI freeCertificateChain(PCCERT_CHAIN_CONTEXT context) {
    if (liveChains().count(context)) {
        if (PCCERT_CONTEXT position = releaseChain(context)) CertFreeCertificateContext(position);
        return;
    }
    certstore::platformCalls().CertFreeCertificateChain(context);
}

inline bool hasKeyProvInfo(PCCERT_CONTEXT c) {
    DWORD size = 0;
    return CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) && size > 0;
}

inline PCCERT_CHAIN_CONTEXT WINAPI findChainInStore(HCERTSTORE store, DWORD, DWORD, DWORD type, const void*,
                                                    PCCERT_CHAIN_CONTEXT prev) {
    PCCERT_CONTEXT cursor = prev ? releaseChain(prev) : nullptr;
    if (type != CERT_CHAIN_FIND_BY_ISSUER) {
        if (cursor) CertFreeCertificateContext(cursor);
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    // Each round releases the previous cursor.
    while ((cursor = CertEnumCertificatesInStore(store, cursor)) != nullptr) {
        if (!hasKeyProvInfo(cursor)) continue;
        auto chain = std::make_unique<Chain>();
        chain->position = cursor;
        PCCERT_CONTEXT cur = CertDuplicateCertificateContext(cursor);
        while (cur && chain->certs.size() < 8) {
            chain->certs.push_back(cur);
            if (CertCompareCertificateName(X509_ASN_ENCODING, &cur->pCertInfo->Subject,
                                           &cur->pCertInfo->Issuer))
                break;  // self-issued: the root
            DWORD flags = 0;
            cur = CertGetIssuerCertificateFromStore(store, cur, nullptr, &flags);
        }
        chain->elements.resize(chain->certs.size());
        for (size_t i = 0; i < chain->certs.size(); ++i) {
            chain->elements[i].cbSize = sizeof(CERT_CHAIN_ELEMENT);
            chain->elements[i].pCertContext = chain->certs[i];
            chain->elementPtrs.push_back(&chain->elements[i]);
        }
        chain->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
        chain->simple.cElement = static_cast<DWORD>(chain->elements.size());
        chain->simple.rgpElement = chain->elementPtrs.data();
        chain->simplePtr = &chain->simple;
        chain->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
        chain->context.cChain = 1;
        chain->context.rgpChain = &chain->simplePtr;
        const PCCERT_CHAIN_CONTEXT out = &chain->context;
        liveChains()[out] = std::move(chain);
        return out;
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

// Replaces CertFindChainInStore (and the release of the contexts it makes) while in scope.
class Installed {
public:
    Installed() {
        certstore::calls().CertFindChainInStore = &findChainInStore;
        certstore::calls().CertFreeCertificateChain = &freeCertificateChain;
    }
    ~Installed() {
        // Chains still alive here were leaked by the code under test.
        while (!liveChains().empty()) freeCertificateChain(liveChains().begin()->first);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    certstore::CallsOverride restore_;
};

}  // namespace winechain
