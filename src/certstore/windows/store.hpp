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

class winIdentity final : public Identity, public ProviderNamer {
public:
    // Takes a reference of its own on each context, element 0 first.
    explicit winIdentity(std::span<const PCCERT_CONTEXT> chain);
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
std::shared_ptr<winIdentity> newWinIdentity(std::span<const PCCERT_CONTEXT> chain);
// Parses the DER bytes of the context.
qa::Result<x509::CertificatePtr> exportCertCtx(PCCERT_CONTEXT context);

}  // namespace certstore
