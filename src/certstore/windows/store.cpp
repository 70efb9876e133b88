#include "certstore/windows/store.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/status_failures.hpp"
#include "x509/certificate_cache.hpp"

namespace certstore {

namespace {

constexpr DWORD kMaxChainElements = DWORD{1} << 28;
// Build chains from cached data only; never go to the network while listing.
constexpr DWORD kFindFlags =
    CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_FLAG | CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_URL_FLAG;

static_assert(sizeof(CERT_CHAIN_FIND_BY_ISSUER_PARA) == 56);

std::unexpected<qa::Error> plain(const char* message) { return qa::fail(qa::plainError(message)); }

[[noreturn]] void outOfMemory() {
    std::fputs("out of memory\n", stderr);
    std::abort();
}

// The current user's "MY" store; writable, since nothing asks for read-only.
qa::Result<UniqueStore> openMyStore() {
    auto name = stringToUTF16("MY");
    if (!name) return qa::fail(name.error());
    UniqueStore store(
        calls().CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name->get()));
    if (!store) return qa::fail(lastError("failed to open system cert store"));
    return store;
}

}  // namespace

qa::Result<std::shared_ptr<Store>> Open() {
    auto store = openStore();
    if (!store) return qa::fail(store.error());
    return std::shared_ptr<Store>(std::move(*store));
}

qa::Result<std::shared_ptr<winStore>> openStore() {
    auto store = openMyStore();
    if (!store) return qa::fail(store.error());
    return std::make_shared<winStore>(store->release());
}

qa::Result<std::vector<std::shared_ptr<Identity>>> winStore::Identities() {
    if (!store_) return plain("store is closed");

    CERT_CHAIN_FIND_BY_ISSUER_PARA para{};
    para.cbSize = sizeof para;

    std::vector<std::shared_ptr<Identity>> list;
    // On failure the caller gets no list: the identities made so far are closed, in order.
    const auto failWith = [&list](qa::Error e) {
        for (auto& id : list) id->Close();
        return qa::fail(std::move(e));
    };

    // The contexts of one chain, in a vector reused by every round.
    std::vector<PCCERT_CONTEXT> contexts;
    IssuerRecords issuers;
    PCCERT_CHAIN_CONTEXT prev = nullptr;
    for (;;) {
        calls().SetLastError(0);
        // The call releases `prev`, the context of the previous round.
        const PCCERT_CHAIN_CONTEXT chain = calls().CertFindChainInStore(
            store_.get(), X509_ASN_ENCODING, kFindFlags, CERT_CHAIN_FIND_BY_ISSUER, &para, prev);
        if (!chain) {
            qa::Error e = checkError("failed to iterate certs in store");
            if (!e || hasCode(e, status(CRYPT_E_NOT_FOUND))) return list;
            return failWith(std::move(e));
        }

        // Only the first simple chain is used, never a lower-quality one.
        const CERT_SIMPLE_CHAIN* simple =
            (chain->cChain > 0 && chain->rgpChain) ? chain->rgpChain[0] : nullptr;
        bool good =
            simple && simple->cElement > 0 && simple->cElement <= kMaxChainElements && simple->rgpElement;
        contexts.clear();
        if (good) {
            contexts.reserve(simple->cElement);
            for (DWORD i = 0; i < simple->cElement && good; ++i) {
                const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
                good = element && element->pCertContext;
                if (good) contexts.push_back(element->pCertContext);
            }
        }
        if (!good) {
            calls().CertFreeCertificateChain(chain);
            return failWith(qa::plainError("bad chain"));
        }
        list.push_back(newWinIdentity(contexts, &issuers));
        prev = chain;
    }
}

qa::Result<Inventory> winStore::AllCertificates() {
    if (!store_) return plain("store is closed");
    Inventory r;
    PCCERT_CONTEXT ctx = nullptr;
    // Each call releases the context passed in; the loop ends when the store has no more.
    while ((ctx = calls().CertEnumCertificatesInStore(store_.get(), ctx)) != nullptr) {
        auto cert = exportCertCtx(ctx);
        if (cert && *cert) {
            r.certificates.push_back(std::move(*cert));
        } else {
            ++r.unreadable;
        }
    }
    return r;
}

x509::CertificatePtr IssuerRecords::recordOf(PCCERT_CONTEXT ctx) {
    for (const Entry& e : entries_)
        if (e.ctx == ctx) return e.record;
    auto cert = exportCertCtx(ctx);
    x509::CertificatePtr record = cert ? std::move(*cert) : nullptr;
    if (entries_.size() < kMaxIssuers) entries_.push_back(Entry{ctx, record});
    return record;
}

std::shared_ptr<winIdentity> newWinIdentity(std::span<const PCCERT_CONTEXT> chain, IssuerRecords* issuers) {
    return std::make_shared<winIdentity>(chain, issuers);
}

winIdentity::winIdentity(std::span<const PCCERT_CONTEXT> chain, IssuerRecords* issuers) {
    chain_.reserve(chain.size());
    for (PCCERT_CONTEXT ctx : chain) {
        // One reference of the identity's own, so that the contexts outlive the chain context.
        calls().CertDuplicateCertificateContext(ctx);
        chain_.push_back(Element{UniqueCertContext(ctx), nullptr});
    }
    // The identity now holds its references; only then may the table keep these contexts.
    if (issuers)
        for (size_t i = 1; i < chain_.size(); ++i) chain_[i].parsed = issuers->recordOf(chain[i]);
}

qa::Result<x509::CertificatePtr> exportCertCtx(PCCERT_CONTEXT context) {
    // Parsed once per process: every listing asks again for the same certificates and chains.
    auto cert = x509::sharedCertificate({context->pbCertEncoded, context->cbCertEncoded});
    if (!cert) return qa::fail(qa::wrapError("certificate parsing failed", cert.error()));
    return std::move(*cert);
}

qa::Result<x509::CertificatePtr> winIdentity::parsedAt(size_t i) {
    Element& element = chain_[i];
    if (!element.parsed) {
        auto cert = exportCertCtx(element.context.get());
        if (!cert) return qa::fail(cert.error());
        element.parsed = std::move(*cert);
    }
    return element.parsed;
}

qa::Result<x509::CertificatePtr> winIdentity::Certificate() {
    if (chain_.empty()) return plain("identity is closed");
    return parsedAt(0);
}

qa::Result<std::vector<x509::CertificatePtr>> winIdentity::CertificateChain() {
    if (chain_.empty()) return plain("identity is closed");
    std::vector<x509::CertificatePtr> certs;
    certs.reserve(chain_.size());
    for (size_t i = 0; i < chain_.size(); ++i) {
        auto cert = parsedAt(i);
        if (!cert) return qa::fail(cert.error());
        certs.push_back(std::move(*cert));
    }
    return certs;
}

qa::Result<std::shared_ptr<winPrivateKey>> winIdentity::getPrivateKey() {
    if (signer_) return signer_;
    if (chain_.empty()) return plain("identity is closed");
    auto cert = parsedAt(0);
    if (!cert) return qa::fail(qa::wrapError("failed to get identity certificate", cert.error()));
    auto key = newWinPrivateKey(chain_.front().context.get(), &(*cert)->publicKey);
    if (!key) return qa::fail(qa::wrapError("failed to load identity private key", key.error()));
    signer_ = std::move(*key);
    return signer_;
}

qa::Result<std::shared_ptr<Signer>> winIdentity::Signer() {
    auto key = getPrivateKey();
    // The status of a failed acquisition (a cancelled PIN, a missing card) says which key failure
    // it is.
    if (!key) return qa::fail(withWindowsStatus(key.error()));
    return std::shared_ptr<certstore::Signer>(std::move(*key));
}

std::string winIdentity::ProviderName() {
    if (chain_.empty()) return {};
    const PCCERT_CONTEXT ctx = chain_.front().context.get();
    DWORD size = 0;
    if (!calls().CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size == 0)
        return {};
    // The record and its texts fit in a buffer on the stack as a rule; a larger one is read into
    // a block of the heap.
    alignas(std::max_align_t) unsigned char local[512];
    HeapBlock<void> heap;
    void* block = local;
    if (size > sizeof local) {
        heap.reset(std::malloc(size));
        if (!heap) outOfMemory();
        block = heap.get();
    }
    if (!calls().CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, block, &size)) return {};
    // A block too short to hold the record's provider-name member has no name to read.
    if (size < offsetof(CRYPT_KEY_PROV_INFO, pwszProvName) + sizeof(LPWSTR)) return {};
    const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(block);
    return wideToString(reinterpret_cast<const char16_t*>(info->pwszProvName));
}

void winIdentity::Close() {
    if (signer_) {
        signer_->Close();
        signer_.reset();
    }
    for (auto& element : chain_) {
        element.parsed.reset();
        element.context.reset();
    }
    chain_.clear();
}

}  // namespace certstore
