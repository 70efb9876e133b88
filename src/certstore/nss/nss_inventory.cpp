#include "certstore/nss/nss_inventory.hpp"

#include <set>
#include <string>
#include <utility>

#include "certstore/nss/module_discovery.hpp"
#include "certstore/nss/nss_api.hpp"
#include "certstore/nss/nss_handles.hpp"
#include "certstore/nss/slot_calls.hpp"

namespace certstore::nss {
namespace {

bool initialised() { return api() && api()->NSS_IsInitialized(); }

// Text of a fixed-width, blank-padded PKCS#11 field.
std::string field(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// What the report reads of one slot, on the slot's own thread.
struct SlotReport {
    bool present = false;
    TokenRecord token;
    std::vector<qa::Bytes> certificates;  // DER, every certificate of the slot
};

SlotReport readSlot(PK11SlotInfo* s, const std::string& module) {
    SlotReport r;
    if (!api()->PK11_IsPresent(s)) return r;
    CK_TOKEN_INFO info{};
    if (api()->PK11_GetTokenInfo(s, &info) != SECSuccess) return r;
    r.present = true;
    r.token.module = module;
    r.token.label = field(info.label, sizeof info.label);
    r.token.manufacturer = field(info.manufacturerID, sizeof info.manufacturerID);
    r.token.model = field(info.model, sizeof info.model);
    r.token.software = api()->PK11_IsInternal(s);
    r.token.needsLogin = api()->PK11_NeedLogin(s);
    UniqueCertList certs(api()->PK11_ListCertsInSlot(s));
    if (!certs) return r;
    for (CERTCertListNode* n = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(n, certs.get()); n = CERT_LIST_NEXT(n))
        r.certificates.emplace_back(n->cert->derCert.data, n->cert->derCert.data + n->cert->derCert.len);
    return r;
}

// Every slot of every loaded module, each read on a thread of its own within `limit`, all at once,
// as a listing reads them. A slot whose token still owes an abandoned call, or whose module a
// pending refresh holds, is not asked; it and a slot that does not answer in time are returned as
// stuck, named by their module only, once per module.
std::vector<SlotReport> readSlots(std::chrono::milliseconds limit) {
    struct Reading {
        std::string module;
        std::shared_ptr<Pending<SlotReport>> pending;  // null: not asked
    };
    std::vector<Reading> readings;
    for (UniqueModule& m : modules()) {
        const std::string module = m->commonName ? m->commonName : "";
        for (int i = 0; i < m->slotCount; ++i) {
            PK11SlotInfo* s = m->slots[i];
            if (!s) continue;
            const SlotRecordPtr record = slotRecord(m.get(), s);
            Reading r{module, nullptr};
            if (!record->stuck() && !heldByRefresh(m.get()))
                r.pending = start<SlotReport>(record,
                                              [slot = reference(s), module] { return readSlot(slot.get(), module); });
            readings.push_back(std::move(r));
        }
    }
    const Clock::time_point deadline = Clock::now() + limit;
    std::vector<SlotReport> r;
    std::set<std::string> stuck;
    for (Reading& l : readings) {
        std::optional<SlotReport> read = l.pending ? await(l.pending, deadline) : std::nullopt;
        if (read) {
            if (read->present) r.push_back(std::move(*read));
            continue;
        }
        if (!stuck.insert(l.module).second) continue;
        SlotReport s;
        s.present = true;
        s.token.module = l.module;
        s.token.stuck = true;
        r.push_back(std::move(s));
    }
    return r;
}

}  // namespace

std::vector<TokenRecord> tokenRecords(std::chrono::milliseconds limit) {
    std::vector<TokenRecord> r;
    if (!initialised()) return r;
    for (SlotReport& s : readSlots(limit)) r.push_back(std::move(s.token));
    return r;
}

qa::Result<Inventory> allCertificates(std::chrono::milliseconds limit) {
    if (!initialised()) return qa::fail(qa::plainError("o NSS não foi aberto"));
    Inventory r;
    std::set<std::string> seen;  // DER bytes, held as text
    for (SlotReport& s : readSlots(limit)) {
        for (qa::Bytes& der : s.certificates) {
            if (!seen.emplace(der.begin(), der.end()).second) continue;
            auto p = x509::parseCertificate(der);
            if (p && *p) {
                r.certificates.push_back(std::move(*p));
            } else {
                ++r.unreadable;
            }
        }
    }
    return r;
}

}  // namespace certstore::nss
