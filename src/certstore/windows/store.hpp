// The current user's personal store and the identities found in it.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "certstore/certstore.hpp"
#include "certstore/windows/handles.hpp"
#include "certstore/windows/signer.hpp"

namespace certstore {

struct StoreAdmin;

// Opens the current user's personal store ("MY").
qa::Result<std::shared_ptr<Store>> Open();

class winStore final : public Store, public CertificateInventory {
public:
    explicit winStore(HCERTSTORE store) : store_(store) {}
    void Close() override { store_.reset(); }
    qa::Result<std::vector<std::shared_ptr<Identity>>> Identities() override;
    qa::Result<Inventory> AllCertificates() override;

private:
    friend struct StoreAdmin;  // the tests' import (tests/support/certstore_admin.hpp)
    UniqueStore store_;
};

// Within one enumeration, the records of the issuer contexts met so far, by context. One authority
// signs many holders, so the same issuer context comes back in chain after chain: it is looked up
// once, and every later identity whose chain holds that very context gets the same record. A
// context found here is still referenced by an identity of the enumeration, so its bytes are the
// ones the record was found for. Lives no longer than the enumeration; used by one thread.
class IssuerRecords {
public:
    // The record of `ctx`, looked up the first time; null when its bytes do not parse (the
    // identity then looks it up itself when asked, and reports the error).
    x509::CertificatePtr recordOf(PCCERT_CONTEXT ctx);

private:
    // Far more issuers than a user's store has; past that, the later ones are not remembered.
    static constexpr size_t kMaxIssuers = 32;
    struct Entry {
        PCCERT_CONTEXT ctx;
        x509::CertificatePtr record;
    };
    std::vector<Entry> entries_;
};

class winIdentity final : public Identity, public ProviderNamer {
public:
    // Takes a reference of its own on each context, element 0 first. The issuers' records (the
    // elements after the first) come from `issuers` when given.
    explicit winIdentity(std::span<const PCCERT_CONTEXT> chain, IssuerRecords* issuers = nullptr);
    ~winIdentity() override { Close(); }

    qa::Result<x509::CertificatePtr> Certificate() override;
    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override;
    void Close() override;
    qa::Result<std::shared_ptr<certstore::Signer>> Signer() override;
    std::string ProviderName() override;

    qa::Result<std::shared_ptr<winPrivateKey>> getPrivateKey();

private:
    friend struct StoreAdmin;  // the tests' removal (tests/support/certstore_admin.hpp)

    // One certificate of the chain: the identity's reference on its context and, once asked for,
    // its parsed record. The record is kept only while the reference is held, since the context's
    // bytes do not change meanwhile: it stays the record of these very bytes.
    struct Element {
        UniqueCertContext context;
        x509::CertificatePtr parsed;  // null until asked for (or when the bytes did not parse)
    };
    // The record of chain_[i], looked up once for this identity.
    qa::Result<x509::CertificatePtr> parsedAt(size_t i);

    std::vector<Element> chain_;
    std::shared_ptr<winPrivateKey> signer_;
};

qa::Result<std::shared_ptr<winStore>> openStore();
// An identity holding a reference of its own on each context, in the order given.
std::shared_ptr<winIdentity> newWinIdentity(std::span<const PCCERT_CONTEXT> chain,
                                            IssuerRecords* issuers = nullptr);
// Parses the DER bytes of the context.
qa::Result<x509::CertificatePtr> exportCertCtx(PCCERT_CONTEXT context);

}  // namespace certstore
