// The catalogue and the signing actions as host mode runs them, over the Linux stand-in of the
// Windows store in a temporary folder:
// - "listar" over 200 certificates, each with a chain of three, from the request body to the
//   written frame; with the peak of the host's own heap (operator new) during one request;
// - "assinar_lote" of 50 digests with a 2048-bit software key, from the request body to the written
//   frame, with the time spent inside the source's AssinarVarios and, beside it, the same 50 RSA
//   signatures made by OpenSSL alone: what is left over is the host's own time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

#include "../tests/support/certificados_fixtures.hpp"
#include "../tests/support/fluxos.hpp"
#include "certstore/windows/store.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "standin/standin.hpp"
#include "x509/certificate_cache.hpp"
#include "x509/crypto.hpp"

// ---------------------------------------------------------------- heap accounting

namespace {
std::atomic<size_t> gVivos{0}, gPico{0};
constexpr size_t kCabeca = alignof(std::max_align_t);

void* alocar(size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kCabeca));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(p) = n;
    const size_t agora = gVivos.fetch_add(n) + n;
    size_t pico = gPico.load();
    while (agora > pico && !gPico.compare_exchange_weak(pico, agora)) {
    }
    return p + kCabeca;
}

void liberar(void* q) noexcept {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kCabeca;
    gVivos.fetch_sub(*reinterpret_cast<size_t*>(p));
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return alocar(n); }
void* operator new[](size_t n) { return alocar(n); }
void operator delete(void* p) noexcept { liberar(p); }
void operator delete[](void* p) noexcept { liberar(p); }
void operator delete(void* p, size_t) noexcept { liberar(p); }
void operator delete[](void* p, size_t) noexcept { liberar(p); }

namespace {

using qa::Bytes;

// ---------------------------------------------------------------- the stores

struct Ambiente {
    certificados::LojaTemporaria pasta;
    certificados::Hierarquia icp = certificados::hierarquia(true, "Bench");
    certificados::Hierarquia outra = certificados::hierarquia(false, "Outra");
    std::vector<certificados::Emitido> titulares;
};

// 200 holders, half in each hierarchy, with their keys; the authorities without keys.
Ambiente& loja200() {
    static Ambiente amb;  // its folder goes away at exit
    static const bool feito = [] {
        for (const auto* e :
             {&amb.icp.raiz, &amb.icp.intermediaria, &amb.outra.raiz, &amb.outra.intermediaria})
            (void)certstore::standin::addPem(e->pem, "", "");
        for (int i = 0; i < 200; ++i) {
            amb.titulares.push_back(certificados::titular(
                i % 2 ? amb.icp : amb.outra, "TITULAR " + std::to_string(i) + ":12345678909", 100 + i));
            const auto& t = amb.titulares.back();
            (void)certstore::standin::addPem(t.pem, t.chavePem, "");
        }
        return true;
    }();
    (void)feito;
    return amb;
}

host::Dialogos aceitaTudo() {
    return {[](uint64_t, const host::Pergunta&, host::Padrao) { return std::optional<bool>(true); },
            [](uint64_t, const std::string&, const std::string&, host::Padrao) { return true; }};
}

// Whole request to whole answer, as the loop does it.
size_t atenderUm(std::string_view corpo, host::Loja& loja, teste::FluxoMemoria& saida) {
    saida.saida.clear();
    const host::Resultado r = host::processar(corpo, loja, 0);
    (void)host::escreverMensagem(saida, host::resposta(r));
    if (!r.ok) throw std::runtime_error(r.erro);
    return saida.saida.size();
}

void BM_Listar200ComCadeias(benchmark::State& st) {
    Ambiente& amb = loja200();
    (void)amb;
    host::lojaCertstore loja(certstore::Open, aceitaTudo());
    teste::FluxoMemoria saida;
    const std::string corpo = R"({"acao":"listar","origem":"app://quillar-pdf-desktop"})";
    size_t bytes = atenderUm(corpo, loja, saida);  // the store opened, as after the first request
    size_t picoPorPedido = 0;
    for (auto _ : st) {
        const size_t base = gVivos.load();
        gPico.store(base);
        bytes = atenderUm(corpo, loja, saida);
        picoPorPedido = std::max(picoPorPedido, gPico.load() - base);
    }
    if (saida.saida.find("\"grande\"") != std::string::npos) st.SkipWithError("answer over the frame limit");
    if (loja.identidadesConhecidas() != 200) st.SkipWithError("not 200 identities");
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    st.counters["resposta_bytes"] = static_cast<double>(bytes);
    st.counters["pico_heap_bytes"] = static_cast<double>(picoPorPedido);
    st.counters["maxrss_kib"] = static_cast<double>(uso.ru_maxrss);
}
BENCHMARK(BM_Listar200ComCadeias)->Unit(benchmark::kMillisecond);

// The same "listar" as the first of a process: the certificates that the process remembers parsed
// (x509::sharedCertificate) forgotten before each one. BM_Listar200ComCadeias above is every later
// "listar" of the same process.
void BM_Listar200Primeiro(benchmark::State& st) {
    Ambiente& amb = loja200();
    (void)amb;
    host::lojaCertstore loja(certstore::Open, aceitaTudo());
    teste::FluxoMemoria saida;
    const std::string corpo = R"({"acao":"listar","origem":"app://quillar-pdf-desktop"})";
    (void)atenderUm(corpo, loja, saida);  // the store opened, as after the first request
    for (auto _ : st) {
        st.PauseTiming();
        x509::cache_teste::clear();
        st.ResumeTiming();
        (void)atenderUm(corpo, loja, saida);
    }
    if (loja.identidadesConhecidas() != 200) st.SkipWithError("not 200 identities");
}
BENCHMARK(BM_Listar200Primeiro)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the batch

// CPU time of this thread: what the host spends, whatever else the machine runs.
double cpuDaThread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Forwards to the real source and times its batch signing.
class LojaCronometrada final : public host::Loja, public host::AssinadorEmLote, public host::ConfirmadorRico {
public:
    explicit LojaCronometrada(host::lojaCertstore& l) : l_(l) {}
    qa::Result<std::vector<host::Certificado>> Listar() override { return l_.Listar(); }
    qa::Result<Bytes> Assinar(const host::Certificado& c, std::span<const uint8_t> d) override {
        const double t0 = cpuDaThread();
        auto s = l_.Assinar(c, d);
        dentro += cpuDaThread() - t0;
        return s;
    }
    bool Confirmar(uint64_t j, const std::string& t, const std::string& x) override {
        return l_.Confirmar(j, t, x);
    }
    bool ConfirmarPergunta(uint64_t j, const host::Pergunta& p) override {
        return l_.ConfirmarPergunta(j, p);
    }
    qa::Result<std::vector<Bytes>> AssinarVarios(const host::Certificado& c,
                                                 const std::vector<Bytes>& r) override {
        const double t0 = cpuDaThread();
        auto s = l_.AssinarVarios(c, r);
        dentro += cpuDaThread() - t0;
        return s;
    }
    double dentro = 0;  // CPU seconds inside Assinar and AssinarVarios

private:
    host::lojaCertstore& l_;
};

struct LojaDeUm {
    certificados::LojaTemporaria pasta;
    certificados::Hierarquia h = certificados::hierarquia(true, "Lote");
    certificados::Emitido titular = certificados::titular(h, "TITULAR LOTE", 7);
    std::string corpo;
    LojaDeUm() {
        (void)certstore::standin::addPem(h.raiz.pem, "", "");
        (void)certstore::standin::addPem(h.intermediaria.pem, "", "");
        (void)certstore::standin::addPem(titular.pem, titular.chavePem, "");
        std::string itens;
        for (int i = 0; i < 50; ++i) {
            Bytes d(32, static_cast<uint8_t>(i));
            itens += std::string(i ? "," : "") + R"({"hash_b64":")" + crypto::b64(d) +
                     R"(","documento":"doc)" + std::to_string(i) + R"(.pdf"})";
        }
        corpo = R"({"acao":"assinar_lote","origem":"app://quillar-pdf-desktop","dados":{"id":")" +
                crypto::hexUpper(crypto::sha1(titular.der)) + R"(","itens":[)" + itens + "]}}";
    }
};

void BM_Lote50Inteiro(benchmark::State& st) {
    LojaDeUm amb;
    host::lojaCertstore real(certstore::Open, aceitaTudo());
    LojaCronometrada loja(real);
    teste::FluxoMemoria saida;
    atenderUm(amb.corpo, loja, saida);
    loja.dentro = 0;
    const double t0 = cpuDaThread();
    for (auto _ : st) atenderUm(amb.corpo, loja, saida);
    const double total = cpuDaThread() - t0;
    // CPU outside the source's batch call: decoding, lookup, question, verification, answer.
    st.counters["fora_de_AssinarVarios_pct"] = 100.0 * (total - loja.dentro) / total;
    st.counters["cpu_ms_por_lote"] = 1000.0 * total / static_cast<double>(st.iterations());
}
BENCHMARK(BM_Lote50Inteiro)->Unit(benchmark::kMillisecond);

// One "assinar", request to frame, in the default format and in "cms" (cades with a policy): the
// CPU the host spends outside the source's Assinar (the key operation), per request.
void BM_Assinar(benchmark::State& st, const char* formato) {
    LojaDeUm amb;
    host::lojaCertstore real(certstore::Open, aceitaTudo());
    LojaCronometrada loja(real);
    teste::FluxoMemoria saida;
    const std::string corpo = R"({"acao":"assinar","origem":"app://quillar-pdf-desktop","dados":{"id":")" +
                              crypto::hexUpper(crypto::sha1(amb.titular.der)) + R"(","hash_b64":")" +
                              crypto::b64(Bytes(32, 7)) + R"(","documento":"contrato.pdf")" + formato + "}}";
    atenderUm(corpo, loja, saida);
    if ((saida.saida.find("cms_b64") != std::string::npos) != (*formato != 0)) st.SkipWithError("wrong format");
    loja.dentro = 0;
    const double t0 = cpuDaThread();
    for (auto _ : st) atenderUm(corpo, loja, saida);
    const double total = cpuDaThread() - t0;
    st.counters["fora_da_chave_ms"] = 1000.0 * (total - loja.dentro) / static_cast<double>(st.iterations());
}
BENCHMARK_CAPTURE(BM_Assinar, pkcs1, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Assinar, cms,
                  R"(,"formato":"cms","politica":{"oid":"2.16.76.1.7.1.1.2.3","hash_b64":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=","uri":"http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der"})")
    ->Unit(benchmark::kMillisecond);

// The key operations alone: 50 RSASSA-PKCS1-v1_5 SHA-256 signatures of the same key with OpenSSL.
void BM_Lote50SoAChave(benchmark::State& st) {
    const certificados::Chave k = certificados::chave(certificados::TipoChave::rsa2048);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    unsigned char sig[512];
    for (auto _ : st) {
        for (int i = 0; i < 50; ++i) {
            const Bytes d(32, static_cast<uint8_t>(i));
            size_t n = sizeof sig;
            if (EVP_PKEY_sign(ctx.get(), sig, &n, d.data(), d.size()) != 1) st.SkipWithError("sign failed");
            benchmark::DoNotOptimize(sig);
        }
    }
}
BENCHMARK(BM_Lote50SoAChave)->Unit(benchmark::kMillisecond);

// What the host adds around the key: the 50 verifications against the certificate...
void BM_Lote50SoAVerificacao(benchmark::State& st) {
    LojaDeUm amb;
    const auto cert = amb.titular.parsed();
    std::vector<Bytes> resumos, assinaturas;
    host::lojaCertstore loja(certstore::Open, aceitaTudo());
    auto lista = loja.Listar();
    for (int i = 0; i < 50; ++i) {
        resumos.emplace_back(32, static_cast<uint8_t>(i));
        assinaturas.push_back(*loja.Assinar(lista->front(), resumos.back()));
    }
    for (auto _ : st) {
        for (int i = 0; i < 50; ++i) {
            const bool ok = crypto::verifyRsaSha256(cert->publicKey.modulus, cert->publicKey.exponent,
                                                    resumos[i], assinaturas[i]);
            if (!ok) st.SkipWithError("does not verify");
        }
    }
}
BENCHMARK(BM_Lote50SoAVerificacao)->Unit(benchmark::kMillisecond);

// ...and the source's own batch call (a fresh listing, the key acquired, 50 signatures).
void BM_Lote50SoAFonte(benchmark::State& st) {
    LojaDeUm amb;
    host::lojaCertstore loja(certstore::Open, aceitaTudo());
    std::vector<Bytes> resumos;
    for (int i = 0; i < 50; ++i) resumos.emplace_back(32, static_cast<uint8_t>(i));
    for (auto _ : st) {
        auto lista = loja.Listar();
        auto s = loja.AssinarVarios(lista->front(), resumos);
        if (!s) st.SkipWithError("signing failed");
    }
}
BENCHMARK(BM_Lote50SoAFonte)->Unit(benchmark::kMillisecond);

}  // namespace
