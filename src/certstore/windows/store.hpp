// The current user's personal store and the identities found in it.
#pragma once

#include <memory>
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
    // Takes over references already held on the contexts, element 0 first.
    explicit winIdentity(std::vector<UniqueCertContext> chain) : chain_(std::move(chain)) {}
    ~winIdentity() override { Close(); }

    qa::Result<x509::CertificatePtr> Certificate() override;
    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override;
    void Close() override;
    qa::Result<std::shared_ptr<certstore::Signer>> Signer() override;
    std::string ProviderName() override;

    qa::Result<std::shared_ptr<winPrivateKey>> getPrivateKey();

private:
    friend struct StoreAdmin;  // the tests' removal (tests/support/certstore_admin.hpp)
    // The certificate of chain_[i], parsed once for this identity and kept while it holds the
    // context (whose bytes do not change meanwhile).
    qa::Result<x509::CertificatePtr> parsedAt(size_t i);

    std::vector<UniqueCertContext> chain_;
    // Beside chain_, element for element once anything was asked; empty until then. A null entry
    // is one not yet parsed (or that did not parse).
    std::vector<x509::CertificatePtr> parsed_;
    std::shared_ptr<winPrivateKey> signer_;
};

qa::Result<std::shared_ptr<winStore>> openStore();
// An identity holding a reference of its own on each context, in the order given.
std::shared_ptr<winIdentity> newWinIdentity(std::span<const PCCERT_CONTEXT> chain);
// Parses the DER bytes of the context.
qa::Result<x509::CertificatePtr> exportCertCtx(PCCERT_CONTEXT context);

}  // namespace certstore
