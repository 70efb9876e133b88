// Owning handles of the NSS objects the source keeps: certificates, certificate lists, slots,
// private keys and modules, each released through the resolved NSS functions.
#pragma once

#include <memory>

#include "certstore/nss/nss_api.hpp"

namespace certstore::nss {

struct FreeCert {
    void operator()(CERTCertificate* c) const { api()->CERT_DestroyCertificate(c); }
};
using UniqueCert = std::unique_ptr<CERTCertificate, FreeCert>;

struct FreeCertList {
    void operator()(CERTCertList* l) const { api()->CERT_DestroyCertList(l); }
};
using UniqueCertList = std::unique_ptr<CERTCertList, FreeCertList>;

struct FreeSlot {
    void operator()(PK11SlotInfo* s) const { api()->PK11_FreeSlot(s); }
};
using UniqueSlot = std::unique_ptr<PK11SlotInfo, FreeSlot>;

struct FreePrivateKey {
    void operator()(SECKEYPrivateKey* k) const { api()->SECKEY_DestroyPrivateKey(k); }
};
using UniquePrivateKey = std::unique_ptr<SECKEYPrivateKey, FreePrivateKey>;

struct FreeModule {
    void operator()(SECMODModule* m) const { api()->SECMOD_DestroyModule(m); }
};
using UniqueModule = std::unique_ptr<SECMODModule, FreeModule>;

inline UniqueSlot reference(PK11SlotInfo* s) { return UniqueSlot(api()->PK11_ReferenceSlot(s)); }
// For what must be copied, such as the cleanup of an abandoned call.
using SharedSlot = std::shared_ptr<PK11SlotInfo>;
inline SharedSlot shared(PK11SlotInfo* s) { return SharedSlot(api()->PK11_ReferenceSlot(s), FreeSlot{}); }
inline UniqueCert duplicate(CERTCertificate* c) { return UniqueCert(api()->CERT_DupCertificate(c)); }

}  // namespace certstore::nss
