#include "certstore/nss/nss_store.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "certstore/abandoned_calls.hpp"
#include "certstore/nss/module_discovery.hpp"
#include "certstore/nss/nss_handles.hpp"
#include "certstore/nss/nss_identity.hpp"
#include "certstore/nss/slot_calls.hpp"

namespace certstore::nss {

Pin::Pin(std::string_view text) : text_(text) {}
Pin::Pin(Pin&& o) noexcept : text_(std::move(o.text_)) {
    // A moved-from string may keep its buffer (short strings always do).
    explicit_bzero(o.text_.data(), o.text_.capacity());
    o.text_.clear();
}
Pin::~Pin() { explicit_bzero(text_.data(), text_.capacity()); }

std::string userDatabase() {
    const char* home = std::getenv("HOME");
    return std::string("sql:") + (home && *home ? home : "") + "/.pki/nssdb";
}

namespace {

// Text of a fixed-width, blank-padded PKCS#11 field.
std::string field(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// What a listing reads from one slot.
struct SlotReading {
    bool present = false;
    std::string token;
    // The token's maker, model, serial and label: the same token reached through two modules
    // (a module and p11-kit's proxy, or two makers' modules serving one card) reads alike in both.
    std::string identity;
    std::vector<UniqueCert> certs;  // its certificates with a key
    std::vector<UniqueCert> all;    // every certificate it holds, for building chains
};

class nssStore final : public Store {
public:
    explicit nssStore(Options o) : options_(std::move(o)) {}

    void Close() override {}

    qa::Result<std::vector<std::shared_ptr<Identity>>> Identities() override {
        bool fresh = false;
        if (qa::Error e = initialise(options_, fresh)) return qa::fail(e);
        // The first listing of the process has just loaded everything.
        if (!fresh) refresh();

        // Every slot is read on a thread of its own, all at once: a slow token holds up the
        // listing by at most the time limit, and a stuck one not at all.
        struct Reading {
            UniqueSlot slot;
            SlotRecordPtr record;
            std::string module;
            SECMODModuleID moduleId = 0;
            std::shared_ptr<Pending<SlotReading>> pending;
            size_t rank = 0;  // the module's place in the order its source was read
        };
        std::map<std::string, size_t> order;
        {
            Process& pr = process();
            std::lock_guard g(pr.m);
            for (size_t i = 0; i < pr.records.size(); ++i) order.emplace(moduleFile(pr.records[i].path), i);
        }
        std::vector<Reading> readings;
        for (UniqueModule& m : modules()) {
            for (int i = 0; i < m->slotCount; ++i) {
                Reading l{reference(m->slots[i]),
                          slotRecord(m.get(), m->slots[i]),
                          m->commonName ? m->commonName : "",
                          m->moduleID,
                          {},
                          0};
                const auto o = m->dllName ? order.find(moduleFile(m->dllName)) : order.end();
                l.rank = o == order.end() ? order.size() : o->second;
                if (l.record->stuck() || heldByRefresh(m.get())) continue;
                l.pending = start<SlotReading>(
                    l.record, [slot = reference(l.slot.get())] { return readSlot(slot.get()); });
                readings.push_back(std::move(l));
            }
        }
        const Clock::time_point deadline = Clock::now() + options_.listingTimeout;
        std::vector<std::pair<Reading*, SlotReading>> tokens, software;
        for (Reading& l : readings) {
            auto r = await(l.pending, deadline);
            if (!r || !r->present) continue;
            (api()->PK11_IsInternal(l.slot.get()) ? software : tokens).emplace_back(&l, std::move(*r));
        }
        // Tokens first, in the order their modules' sources were read (the NSS database, p11-kit,
        // Firefox, known paths), the software databases last, so that a certificate also copied into
        // a database is listed from the token that holds its key; each certificate once.
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const auto& a, const auto& b) { return a.first->rank < b.first->rank; });
        for (auto& t : software) tokens.push_back(std::move(t));
        auto pool = std::make_shared<std::vector<UniqueCert>>();
        for (auto& [l, reading] : tokens) {
            for (UniqueCert& c : reading.all) pool->push_back(std::move(c));
        }
        std::vector<std::shared_ptr<Identity>> r;
        std::set<std::string> seen;  // DER bytes, held as text
        // Each token once: one that reads alike through a second module is the same token reached
        // twice, and is taken from the module read first; two alike in one module are two tokens,
        // told apart by their slots.
        std::map<std::string, SECMODModuleID> owners;
        for (auto& [l, reading] : tokens) {
            if (!api()->PK11_IsInternal(l->slot.get())) {
                const auto [owner, inserted] = owners.emplace(reading.identity, l->moduleId);
                if (!inserted && owner->second != l->moduleId) continue;
            }
            for (UniqueCert& c : reading.certs) {
                std::string der(reinterpret_cast<const char*>(c->derCert.data), c->derCert.len);
                if (!seen.insert(std::move(der)).second) continue;
                r.push_back(newIdentity(std::move(c), reference(l->slot.get()), l->record, reading.token,
                                        l->module, pool, options_));
            }
        }
        return r;
    }

private:
    // One slot as a listing sees it; runs on the slot's own thread.
    static SlotReading readSlot(PK11SlotInfo* slot) {
        SlotReading r;
        if (!api()->PK11_IsPresent(slot)) return r;
        CK_TOKEN_INFO info{};
        if (api()->PK11_GetTokenInfo(slot, &info) != SECSuccess) return r;
        r.present = true;
        const char* name = api()->PK11_GetTokenName(slot);
        r.token = name ? name : field(info.label, sizeof info.label);
        r.identity = field(info.manufacturerID, sizeof info.manufacturerID) + '\n' +
                     field(info.model, sizeof info.model) + '\n' +
                     field(info.serialNumber, sizeof info.serialNumber) + '\n' +
                     field(info.label, sizeof info.label);
        UniqueCertList certs(api()->PK11_ListCertsInSlot(slot));
        if (!certs) return r;
        for (CERTCertListNode* n = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(n, certs.get());
             n = CERT_LIST_NEXT(n))
            r.all.push_back(duplicate(n->cert));
        if (api()->CERT_FilterCertListForUserCerts(certs.get()) != SECSuccess) return r;
        for (CERTCertListNode* n = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(n, certs.get());
             n = CERT_LIST_NEXT(n))
            r.certs.push_back(duplicate(n->cert));
        return r;
    }

    // Looks for tokens inserted or removed since the last listing, unless a call abandoned to its
    // time limit is still out (a module busy in it must not be finalised and initialised again
    // under it; an earlier refresh still running is one). A refresh that does not come back in time
    // holds every module but NSS's own until it does: listings and signatures leave them alone.
    void refresh() {
        if (abandonedCalls() > 0) return;
        (void)within<bool>(process().refresh, options_.listingTimeout, [] {
            refreshModules();
            return true;
        });
    }

    Options options_;
};

}  // namespace

qa::Result<std::shared_ptr<Store>> Open(Options options) {
    return std::shared_ptr<Store>(std::make_shared<nssStore>(std::move(options)));
}

}  // namespace certstore::nss
