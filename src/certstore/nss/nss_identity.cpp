#include "certstore/nss/nss_identity.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "certstore/nss/nss_signer.hpp"
#include "x509/certificate_cache.hpp"

namespace certstore::nss {

namespace {

bool same(const SECItem& a, const SECItem& b) {
    return a.len == b.len && (a.len == 0 || std::memcmp(a.data, b.data, a.len) == 0);
}

// Whether `issuer` may have issued `c`: its subject is c's issuer and, when c names the key that
// signed it, the key is issuer's.
bool mayIssue(const CERTCertificate* issuer, const CERTCertificate* c) {
    if (!same(issuer->derSubject, c->derIssuer)) return false;
    const CERTAuthKeyID* aki = c->authKeyID;
    if (aki && aki->keyID.len && issuer->subjectKeyID.len) return same(aki->keyID, issuer->subjectKeyID);
    return true;
}

// The certificate's chain, itself first, each issuer found among `pool` by its name (and key
// identifier), up to a self-issued root or the last issuer found. Of several issuers alike, the one
// valid now, else the one valid the longest. Only memory is read: no token is asked, as a search of
// NSS's (CERT_GetCertChainFromCert) would ask every token, a stuck one included.
std::vector<const CERTCertificate*> chainFrom(const CERTCertificate* leaf, const std::vector<UniqueCert>& pool,
                                              int64_t now) {
    std::vector<const CERTCertificate*> chain{leaf};
    const CERTCertificate* c = leaf;
    while (chain.size() < 12 && !same(c->derSubject, c->derIssuer)) {
        const CERTCertificate* best = nullptr;
        int64_t bestEnd = 0;
        bool bestValid = false;
        for (const UniqueCert& p : pool) {
            if (!mayIssue(p.get(), c)) continue;
            if (std::find_if(chain.begin(), chain.end(), [&](const CERTCertificate* x) {
                    return same(x->derCert, p->derCert);
                }) != chain.end())
                continue;
            auto parsed = x509::sharedCertificate({p->derCert.data, p->derCert.len});
            if (!parsed || !*parsed) continue;
            const bool valid = (*parsed)->notBefore <= now && now <= (*parsed)->notAfter;
            if (!best || (valid && !bestValid) || (valid == bestValid && (*parsed)->notAfter > bestEnd)) {
                best = p.get();
                bestEnd = (*parsed)->notAfter;
                bestValid = valid;
            }
        }
        if (!best) break;
        chain.push_back(best);
        c = best;
    }
    return chain;
}

class nssIdentity final : public Identity, public ProviderNamer, public KeyLocation {
public:
    nssIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token, std::string module,
                CertPool pool, const Options& o)
        : cert_(std::move(cert)),
          slot_(std::move(slot)),
          record_(std::move(record)),
          pool_(std::move(pool)),
          options_(o),
          token_(std::move(token)),
          module_(std::move(module)) {
        software_ = api()->PK11_IsInternal(slot_.get());
    }

    qa::Result<x509::CertificatePtr> Certificate() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        if (!parsed_) {
            auto p = x509::sharedCertificate({cert_->derCert.data, cert_->derCert.len});
            if (!p) return qa::fail(p.error());
            parsed_ = std::move(*p);
        }
        return parsed_;
    }

    // The chain is built from the certificates the listing read; no token is asked.
    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override {
        if (!cert_) return qa::fail(qa::plainError("identidade fechada"));
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        std::vector<x509::CertificatePtr> r;
        static const std::vector<UniqueCert> none;
        for (const CERTCertificate* c : chainFrom(cert_.get(), pool_ ? *pool_ : none, now)) {
            // Parsed once per process: every listing asks again for the same chains.
            auto p = x509::sharedCertificate({c->derCert.data, c->derCert.len});
            if (!p) return qa::fail(p.error());
            r.push_back(std::move(*p));
        }
        return r;
    }

    void Close() override {
        signer_.reset();
        slot_.reset();
        cert_.reset();
    }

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
    CertPool pool_;
    Options options_;
    std::string token_;
    std::string module_;
    bool software_ = false;
    x509::CertificatePtr parsed_;
    std::shared_ptr<certstore::Signer> signer_;
};

}  // namespace

std::shared_ptr<Identity> newIdentity(UniqueCert cert, UniqueSlot slot, SlotRecordPtr record, std::string token,
                                      std::string module, CertPool pool, const Options& o) {
    return std::make_shared<nssIdentity>(std::move(cert), std::move(slot), std::move(record), std::move(token),
                                         std::move(module), std::move(pool), o);
}

}  // namespace certstore::nss
