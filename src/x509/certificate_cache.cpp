#include "x509/certificate_cache.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace x509 {

namespace {

// Bounds of what is remembered: far above any user's store with its chains, and small beside the
// process's memory (a certificate's record is a few times its bytes).
constexpr size_t maxCertificates = 4096;
constexpr size_t maxBytes = 16u << 20;

// The digest that finds a record: the length and the last 32 bytes, which end the issuer's signature
// (random-looking, different for every certificate an issuer signs), mixed. Hashing every byte would
// cost more than the rest of a lookup; every byte is compared on a hit anyway.
uint64_t digest(std::span<const uint8_t> der) {
    const size_t n = der.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    const size_t tail = n < 32 ? n : 32;
    const uint8_t* p = der.data() + (n - tail);
    size_t i = 0;
    for (; i + 8 <= tail; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    for (; i < tail; ++i) h = (h ^ p[i]) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// One place of the table: empty while it holds no record.
struct Slot {
    uint64_t key = 0;
    CertificatePtr record;
};

// An open-addressing table (linear probing) kept at most half full, so that a search always ends at
// an empty place. A lookup reads one place (usually), then the record; a table of nodes would read a
// bucket and a node or two before it.
struct Cache {
    std::mutex lock;
    std::vector<Slot> slots;  // a power of two in size, or empty
    size_t count = 0;
    size_t bytes = 0;
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: a thread may still list while the process ends
    return *c;
}

bool sameBytes(const Certificate& c, std::span<const uint8_t> der) {
    return c.der.size() == der.size() && (der.empty() || std::memcmp(c.der.data(), der.data(), der.size()) == 0);
}

// The record of these bytes, or null. Called with the lock held.
CertificatePtr find(const Cache& c, uint64_t key, std::span<const uint8_t> der) {
    if (c.slots.empty()) return nullptr;
    const size_t mask = c.slots.size() - 1;
    for (size_t i = static_cast<size_t>(key) & mask;; i = (i + 1) & mask) {
        const Slot& slot = c.slots[i];
        if (!slot.record) return nullptr;
        if (slot.key == key && sameBytes(*slot.record, der)) return slot.record;
    }
}

void place(std::vector<Slot>& slots, uint64_t key, CertificatePtr record) {
    const size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>(key) & mask;
    while (slots[i].record) i = (i + 1) & mask;
    slots[i] = Slot{key, std::move(record)};
}

// Forgets every record; the table keeps its size. Called with the lock held.
void forgetAll(Cache& c) {
    for (Slot& slot : c.slots) slot = Slot{};
    c.count = 0;
    c.bytes = 0;
}

// Adds a record of bytes not in the table. Called with the lock held.
void add(Cache& c, uint64_t key, CertificatePtr record, size_t size) {
    if (c.count >= maxCertificates || c.bytes + size > maxBytes) forgetAll(c);
    if ((c.count + 1) * 2 > c.slots.size()) {
        std::vector<Slot> larger(c.slots.empty() ? 64 : c.slots.size() * 2);
        for (Slot& slot : c.slots)
            if (slot.record) place(larger, slot.key, std::move(slot.record));
        c.slots = std::move(larger);
    }
    place(c.slots, key, std::move(record));
    ++c.count;
    c.bytes += size;
}

}  // namespace

qa::Result<CertificatePtr> sharedCertificate(std::span<const uint8_t> der) {
    const uint64_t key = digest(der);
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (CertificatePtr found = find(c, key, der)) return found;
    }
    // Parsed outside the lock: another thread may parse the same bytes meanwhile, and the first
    // record stored wins.
    auto parsed = parseCertificate(der);
    if (!parsed) return parsed;
    std::lock_guard<std::mutex> guard(c.lock);
    if (CertificatePtr found = find(c, key, der)) return found;
    add(c, key, *parsed, der.size());
    return parsed;
}

namespace cache_teste {

void clear() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    forgetAll(c);
}

size_t size() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.count;
}

}  // namespace cache_teste

}  // namespace x509
