#include "x509/certificate_cache.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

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

struct Cache {
    std::mutex lock;
    std::unordered_multimap<uint64_t, CertificatePtr> records;
    size_t bytes = 0;
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: a thread may still list while the process ends
    return *c;
}

bool sameBytes(const Certificate& c, std::span<const uint8_t> der) {
    return c.der.size() == der.size() && (der.empty() || std::memcmp(c.der.data(), der.data(), der.size()) == 0);
}

}  // namespace

qa::Result<CertificatePtr> sharedCertificate(std::span<const uint8_t> der) {
    const uint64_t key = digest(der);
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        const auto [first, last] = c.records.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (sameBytes(*it->second, der)) return it->second;
        }
    }
    // Parsed outside the lock: another thread may parse the same bytes meanwhile, and the first
    // record stored wins.
    auto parsed = parseCertificate(der);
    if (!parsed) return parsed;
    std::lock_guard<std::mutex> guard(c.lock);
    const auto [first, last] = c.records.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (sameBytes(*it->second, der)) return it->second;
    }
    if (c.records.size() >= maxCertificates || c.bytes + der.size() > maxBytes) {
        c.records.clear();
        c.bytes = 0;
    }
    c.records.emplace(key, *parsed);
    c.bytes += der.size();
    return parsed;
}

namespace cache_teste {

void clear() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.records.clear();
    c.bytes = 0;
}

size_t size() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.records.size();
}

}  // namespace cache_teste

}  // namespace x509
