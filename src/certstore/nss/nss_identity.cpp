#include "certstore/nss/nss_identity.hpp"

#include <vector>

#include "certstore/nss/nss_errors.hpp"
#include "certstore/nss/nss_signer.hpp"

namespace certstore::nss {

namespace {

class nssIdentity final : public Identity, public ProviderNamer, public KeyLocation {
public:
    nssIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token, std::string module,
                const Options& o)
        : cert_(std::move(cert)),
          slot_(std::move(slot)),
          record_(std::move(record)),
          options_(o),
          token_(std::move(token)),
          module_(std::move(module)) {
        software_ = api()->PK11_IsInternal(slot_.get());
    }

    qa::Result<x509::CertificatePtr> Certificate() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        if (!parsed_) {
            auto p = x509::parseCertificate({cert_->derCert.data, cert_->derCert.len});
            if (!p) return qa::fail(p.error());
            parsed_ = std::move(*p);
        }
        return parsed_;
    }

    // The chain is built from the certificates NSS holds in memory; no token is asked.
    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        UniqueCertList chain(api()->CERT_GetCertChainFromCert(cert_.get(), api()->PR_Now(), certUsageEmailSigner));
        if (!chain) return qa::fail(nssError("cadeia inválida", api()->PR_GetError()));
        std::vector<x509::CertificatePtr> r;
        for (CERTCertListNode* n = CERT_LIST_HEAD(chain.get()); !CERT_LIST_END(n, chain.get()); n = CERT_LIST_NEXT(n)) {
            auto p = x509::parseCertificate({n->cert->derCert.data, n->cert->derCert.len});
            if (!p) return qa::fail(p.error());
            r.push_back(std::move(*p));
        }
        if (r.empty()) return qa::fail(qa::plainError("cadeia inválida"));
        return r;
    }

    void Close() override {
        signer_.reset();
        slot_.reset();
        cert_.reset();
    }

    qa::Error Delete() override { return qa::plainError("o banco de dados do NSS é aberto só para leitura"); }

    qa::Result<std::shared_ptr<certstore::Signer>> Signer() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        if (!signer_) {
            auto parsed = Certificate();
            if (!parsed) return qa::fail(parsed.error());
            signer_ = newSigner(duplicate(cert_.get()), reference(slot_.get()), token_, *parsed, record_,
                                options_);
        }
        return signer_;
    }

    std::string ProviderName() override { return token_; }
    bool InSoftware() override { return software_; }
    std::string ModuleName() override { return module_; }

private:
    UniqueCert cert_;
    UniqueSlot slot_;
    SlotRecordPtr record_;
    Options options_;
    std::string token_;
    std::string module_;
    bool software_ = false;
    x509::CertificatePtr parsed_;
    std::shared_ptr<certstore::Signer> signer_;
};

}  // namespace

std::shared_ptr<Identity> newIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token,
                                      std::string module, const Options& o) {
    return std::make_shared<nssIdentity>(std::move(cert), std::move(slot), std::move(record), std::move(token),
                                         std::move(module), o);
}

}  // namespace certstore::nss
