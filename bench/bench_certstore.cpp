// Certificate access over the Linux stand-in: enumerating a store of 200 identities and signing
// 50 digests with one identity. Every entry of the call layer is wrapped with a timer, so that the
// time spent inside the platform's operations (the store, the key operations) is told apart from
// the component's own work; the counter "own_pct" is the share of the component's own work, which
// should stay under 5%.
#include <stdlib.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "certstore/windows/calls.hpp"
#include "certstore/certstore.hpp"
#include "certstore/windows/store.hpp"
#include "standin/standin.hpp"
#include "x509/crypto.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using certstore::Calls;

int64_t gPlatformNs = 0;
int64_t gTimedCalls = 0;
// What one timer wrapping adds to a call, measured once; taken off the component's own time.
double gTimerCostNs = 0;

int64_t nanosSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

// Wraps one entry of the call table with a timer.
template <auto Member, class F>
struct Timed;
template <auto Member, class R, class... A>
struct Timed<Member, R (*)(A...)> {
    static inline R (*original)(A...) = nullptr;
    static R call(A... a) {
        ++gTimedCalls;
        const auto t0 = Clock::now();
        if constexpr (std::is_void_v<R>) {
            original(a...);
            gPlatformNs += nanosSince(t0);
        } else {
            R r = original(a...);
            gPlatformNs += nanosSince(t0);
            return r;
        }
    }
    static void install() {
        if (original) return;
        original = certstore::calls().*Member;
        certstore::calls().*Member = &call;
    }
};
#define QA_TIMED(m) Timed<&Calls::m, decltype(Calls::m)>::install()

void timeEveryPlatformCall() {
    QA_TIMED(CertOpenStore);
    QA_TIMED(CertCloseStore);
    QA_TIMED(CertFindChainInStore);
    QA_TIMED(CertFreeCertificateChain);
    QA_TIMED(CertDuplicateCertificateContext);
    QA_TIMED(CertFreeCertificateContext);
    QA_TIMED(CertGetCertificateContextProperty);
    QA_TIMED(CryptAcquireCertificatePrivateKey);
    QA_TIMED(CryptCreateHash);
    QA_TIMED(CryptGetHashParam);
    QA_TIMED(CryptSetHashParam);
    QA_TIMED(CryptSignHashA);
    QA_TIMED(CryptDestroyHash);
    QA_TIMED(CryptReleaseContext);
    QA_TIMED(NCryptSignHash);
    QA_TIMED(NCryptFreeObject);
    QA_TIMED(GetLastError);
    QA_TIMED(SetLastError);
    QA_TIMED(FormatMessageA);
    QA_TIMED(LocalFree);
}

std::string pemOf(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

std::string pemOf(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

X509* certificate(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, key);
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
}

void calibrate(certstore::DWORD (*untimed)()) {
    constexpr int kRounds = 1000000;
    auto timeLoop = [](certstore::DWORD (*f)()) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(f());
        return nanosSince(t0);
    };
    const int64_t bare = timeLoop(untimed);
    const int64_t timed = timeLoop(certstore::calls().GetLastError);
    gTimerCostNs = static_cast<double>(timed - bare) / kRounds;
    gTimedCalls = 0;
    gPlatformNs = 0;
}

// A store folder in a temporary data directory: one CA and 200 end-entity certificates with keys
// (one RSA-2048 key shared by all, so that setting up stays quick).
struct Fixture {
    Fixture() {
        char tmpl[] = "/tmp/bench-certstore-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        EVP_PKEY* caKey = EVP_RSA_gen(2048);
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* ca = certificate("AC Bench", caKey, nullptr, caKey, 1);
        certstore::standin::addPem(pemOf(ca), "", "");
        const std::string keyPem = pemOf(key);
        for (int i = 0; i < 200; ++i) {
            X509* leaf = certificate("Titular " + std::to_string(i), key, ca, caKey, 100 + i);
            certstore::standin::addPem(pemOf(leaf), keyPem, "");
            X509_free(leaf);
        }
        X509_free(ca);
        EVP_PKEY_free(key);
        EVP_PKEY_free(caKey);
        const auto untimed = certstore::calls().GetLastError;
        timeEveryPlatformCall();
        calibrate(untimed);
        store = *certstore::Open();
    }
    ~Fixture() { std::filesystem::remove_all(home); }
    std::string home;
    std::shared_ptr<certstore::Store> store;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The component's own share of the time: the total less the platform's calls and less what the
// timers themselves added.
void report(benchmark::State& state, int64_t totalNs, int64_t platformNs, int64_t timedCalls) {
    const double timers = gTimerCostNs * static_cast<double>(timedCalls);
    const double total = static_cast<double>(totalNs) - timers;
    const double own = total - static_cast<double>(platformNs);
    state.counters["own_pct"] = total > 0 ? 100.0 * own / total : 0;
    state.counters["own_us"] = benchmark::Counter(own / 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(timedCalls), benchmark::Counter::kAvgIterations);
}

// Identities alone: the enumeration, each identity taking its references.
void BM_Identities200(benchmark::State& state) {
    auto& f = fixture();
    int64_t total = 0, platform = 0, timedCalls = 0;
    for (auto _ : state) {
        gPlatformNs = 0;
        gTimedCalls = 0;
        const auto t0 = Clock::now();
        {
            auto ids = f.store->Identities();
            if (!ids || ids->size() != 200) state.SkipWithError("expected 200 identities");
            benchmark::DoNotOptimize(ids);
        }
        total += nanosSince(t0);
        platform += gPlatformNs;
        timedCalls += gTimedCalls;
    }
    report(state, total, platform, timedCalls);
}
BENCHMARK(BM_Identities200)->Unit(benchmark::kMillisecond);

// What the listing asks of each identity as well: the certificate and chain parsed, the provider
// name read.
void BM_ListingOf200(benchmark::State& state) {
    auto& f = fixture();
    int64_t total = 0, platform = 0, timedCalls = 0;
    for (auto _ : state) {
        gPlatformNs = 0;
        gTimedCalls = 0;
        const auto t0 = Clock::now();
        {
            auto ids = f.store->Identities();
            for (auto& id : *ids) {
                auto cert = id->Certificate();
                auto chain = id->CertificateChain();
                auto name = dynamic_cast<certstore::ProviderNamer&>(*id).ProviderName();
                benchmark::DoNotOptimize(cert);
                benchmark::DoNotOptimize(chain);
                benchmark::DoNotOptimize(name);
            }
        }
        total += nanosSince(t0);
        platform += gPlatformNs;
        timedCalls += gTimedCalls;
    }
    report(state, total, platform, timedCalls);
}
BENCHMARK(BM_ListingOf200)->Unit(benchmark::kMillisecond);

// 50 SHA-256 digests signed with one identity's key, acquired once.
void BM_Sign50(benchmark::State& state) {
    auto& f = fixture();
    auto ids = f.store->Identities();
    auto identity = (*ids)[0];
    std::vector<std::array<uint8_t, 32>> digests;
    for (int i = 0; i < 50; ++i) {
        const std::string text = "documento " + std::to_string(i);
        digests.push_back(
            crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    }
    int64_t total = 0, platform = 0, timedCalls = 0;
    for (auto _ : state) {
        gPlatformNs = 0;
        gTimedCalls = 0;
        const auto t0 = Clock::now();
        auto signer = identity->Signer();
        for (const auto& d : digests) {
            auto sig = (*signer)->Sign(d, certstore::Hash::SHA256);
            if (!sig) state.SkipWithError("signing failed");
            benchmark::DoNotOptimize(sig);
        }
        total += nanosSince(t0);
        platform += gPlatformNs;
        timedCalls += gTimedCalls;
    }
    report(state, total, platform, timedCalls);
}
BENCHMARK(BM_Sign50)->Unit(benchmark::kMillisecond);

}  // namespace
