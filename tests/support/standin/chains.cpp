// Chain building as CertFindChainInStore does it for the component: each certificate of the store
// with a key, in store order, with its issuers as the store holds them, up to a self-issued root.
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

#include "files.hpp"
#include "ops.hpp"

namespace certstore::standin {

namespace {

constexpr size_t kMaxChainLength = 16;

bool inChain(const std::vector<Ref<Cert>>& chain, const Cert* c) {
    return std::any_of(chain.begin(), chain.end(), [c](const Ref<Cert>& o) { return o.get() == c; });
}

// The issuer of `c` among the store's certificates: same name, and a key that signed it.
Ref<Cert> findIssuer(Store& s, const Cert& c, const std::vector<Ref<Cert>>& chain) {
    if (c.subject == c.issuer) return {};  // self-issued: the root
    for (const Ref<Cert>& o : s.certs) {
        if (o->subject != c.issuer || inChain(chain, o.get())) continue;
        if (X509_check_issued(o->x509.get(), c.x509.get()) == X509_V_OK) return o;
    }
    return {};
}

std::vector<Ref<Cert>> buildChain(Store& s, const Ref<Cert>& leaf) {
    std::vector<Ref<Cert>> chain;
    for (Ref<Cert> cur = leaf; cur && chain.size() < kMaxChainLength;
         cur = findIssuer(s, *chain.back(), chain))
        chain.push_back(cur);
    return chain;
}

PCCERT_CHAIN_CONTEXT makeChain(std::vector<Ref<Cert>> certs) {
    auto ch = std::make_unique<Chain>();
    ch->certs = std::move(certs);
    ch->elements.resize(ch->certs.size());
    for (size_t i = 0; i < ch->certs.size(); ++i) {
        ch->elements[i].cbSize = sizeof(CERT_CHAIN_ELEMENT);
        ch->elements[i].pCertContext = &ch->certs[i]->head.ctx;
        ch->elementPtrs.push_back(&ch->elements[i]);
    }
    ch->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    ch->simple.cElement = static_cast<DWORD>(ch->elements.size());
    ch->simple.rgpElement = ch->elementPtrs.data();
    ch->simplePtr = &ch->simple;
    ch->head.magic = Chain::kMagic;
    ch->head.owner = ch.get();
    ch->head.ctx.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    ch->head.ctx.cChain = 1;
    ch->head.ctx.rgpChain = &ch->simplePtr;
    // The caller owns the context until it hands it back.
    return &ch.release()->head.ctx;
}

bool issuedByOneOf(const CERT_CHAIN_FIND_BY_ISSUER_PARA* para, const std::vector<Ref<Cert>>& chain) {
    if (!para || para->cIssuer == 0) return true;
    for (const Ref<Cert>& cur : chain) {
        for (DWORD i = 0; i < para->cIssuer; ++i) {
            const auto& blob = para->rgIssuer[i];
            if (cur->issuer == std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData))
                return true;
        }
    }
    return false;
}

}  // namespace

void certFreeCertificateChain(PCCERT_CHAIN_CONTEXT p) {
    // The context goes back to its owner, which releases its references on the certificates.
    if (Chain* ch = chainOf(p)) std::unique_ptr<Chain> owned(ch);
}

PCCERT_CHAIN_CONTEXT certFindChainInStore(HCERTSTORE h, DWORD encoding, DWORD flags, DWORD type,
                                          const void* para, PCCERT_CHAIN_CONTEXT prev) {
    Store* s = storeOf(h);
    // The search goes on after the leaf of the previous context, which the call releases.
    size_t start = 0;
    if (Chain* p = chainOf(prev)) {
        const std::unique_ptr<Chain> consumed(p);
        if (s) {
            const Cert* leaf = p->certs.front().get();
            auto it = std::find_if(s->certs.begin(), s->certs.end(),
                                   [leaf](const Ref<Cert>& c) { return c.get() == leaf; });
            start = it == s->certs.end() ? s->certs.size() : static_cast<size_t>(it - s->certs.begin()) + 1;
        }
    }
    if (!s || type != CERT_CHAIN_FIND_BY_ISSUER || (encoding & X509_ASN_ENCODING) == 0)
        return failWith(kEInvalidArg, PCCERT_CHAIN_CONTEXT{});
    const auto* find = static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA*>(para);
    const bool checkKey = (flags & CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG) == 0;
    for (size_t i = start; i < s->certs.size(); ++i) {
        const Ref<Cert>& c = s->certs[i];
        if (!c->key || (checkKey && !keyPresent(*c->key))) continue;
        std::vector<Ref<Cert>> chain = buildChain(*s, c);
        if (!issuedByOneOf(find, chain)) continue;
        return makeChain(std::move(chain));
    }
    return failWith(kCryptENotFound, PCCERT_CHAIN_CONTEXT{});
}

}  // namespace certstore::standin
