// What the listing does per certificate: parse the DER, take its SHA-1 as the id, encode the DER
// in Base64. Ours against OpenSSL's d2i_X509 + SHA1 + EVP_EncodeBlock on the same 200 typical
// certificates, in the same run; the stages are also timed apart.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <vector>

#include "../tests/support/certificados_fixtures.hpp"
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

namespace {

// The 200 fixture certificates are built once, on the first call, and kept for the whole process.
// Later calls, including those inside timed loops, only return the cached vector, so making the
// fixtures is never measured.
const std::vector<qa::Bytes>& certificates() {
    static const std::vector<qa::Bytes> all = [] {
        std::vector<qa::Bytes> v;
        for (int i = 0; i < 200; ++i) v.push_back(certificados::tipico(i));
        return v;
    }();
    return all;
}

// Sums the fixtures' DER sizes so throughput can be reported in input bytes. It runs after the
// timed loop, so it adds nothing to the timing.
size_t totalBytes() {
    size_t n = 0;
    for (const auto& c : certificates()) n += c.size();
    return n;
}

void BM_Ours_ParseIdBase64(benchmark::State& st) {
    const auto& certs = certificates();
    // Each iteration runs all three stages over all 200 certificates, so one reported iteration is
    // 200 parse, id and Base64 passes.
    for (auto _ : st) {
        for (const auto& der : certs) {
            auto c = x509::parseCertificate(der);
            if (!c) st.SkipWithError("parse failed");
            std::string id = crypto::hexUpper(crypto::sha1(der));
            std::string text = crypto::b64(der);
            // DoNotOptimize on each result stops the compiler from dropping work whose output is
            // otherwise unused.
            benchmark::DoNotOptimize(c);
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(text);
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * totalBytes()));
}
BENCHMARK(BM_Ours_ParseIdBase64);

void BM_OpenSSL_ParseIdBase64(benchmark::State& st) {
    const auto& certs = certificates();
    // The same string is reused across iterations, so once its capacity fits the largest
    // certificate, resizing no longer allocates.
    std::string text;
    for (auto _ : st) {
        for (const auto& der : certs) {
            // d2i_X509 advances the pointer it is given, so it gets a copy and der stays
            // untouched.
            const unsigned char* p = der.data();
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            if (!x) st.SkipWithError("d2i_X509 failed");
            unsigned char md[SHA_DIGEST_LENGTH];
            SHA1(der.data(), der.size(), md);
            std::string id = crypto::hexUpper(md);
            // Base64 needs 4 characters per 3 input bytes, rounded up, plus one for the NUL that
            // EVP_EncodeBlock writes. For 1000 bytes, 1002/3 = 334 groups give 1336 + 1 = 1337.
            text.resize(4 * ((der.size() + 2) / 3) + 1);
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der.data(),
                            static_cast<int>(der.size()));
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(text);
            // Freed on every pass, so OpenSSL's time includes releasing the parsed certificate, as
            // ours does when c goes out of scope.
            X509_free(x);
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * totalBytes()));
}
BENCHMARK(BM_OpenSSL_ParseIdBase64);

void BM_Ours_Parse(benchmark::State& st) {
    for (auto _ : st)
        for (const auto& der : certificates()) benchmark::DoNotOptimize(x509::parseCertificate(der));
}
BENCHMARK(BM_Ours_Parse);

void BM_OpenSSL_d2i(benchmark::State& st) {
    for (auto _ : st) {
        for (const auto& der : certificates()) {
            const unsigned char* p = der.data();
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            benchmark::DoNotOptimize(x);
            X509_free(x);
        }
    }
}
BENCHMARK(BM_OpenSSL_d2i);

void BM_Ours_Base64(benchmark::State& st) {
    for (auto _ : st)
        for (const auto& der : certificates()) benchmark::DoNotOptimize(crypto::b64(der));
}
BENCHMARK(BM_Ours_Base64);

void BM_OpenSSL_EncodeBlock(benchmark::State& st) {
    std::string text;
    for (auto _ : st) {
        for (const auto& der : certificates()) {
            text.resize(4 * ((der.size() + 2) / 3) + 1);
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der.data(),
                            static_cast<int>(der.size()));
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_OpenSSL_EncodeBlock);

// The Base64 texts are made before the timed loop, so only decoding is measured.
void BM_Ours_Base64Decode(benchmark::State& st) {
    std::vector<std::string> texts;
    for (const auto& der : certificates()) texts.push_back(crypto::b64(der));
    for (auto _ : st)
        for (const auto& t : texts) benchmark::DoNotOptimize(crypto::b64Decode(t));
}
BENCHMARK(BM_Ours_Base64Decode);

}  // namespace
