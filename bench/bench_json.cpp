// Decoding and encoding a request envelope of about 1 MiB: our reader and writer against
// nlohmann::json on the same input.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "host/plataforma.hpp"

namespace {

// A batch request as a page sends it, with long document names, grown to about 1 MiB.
std::string envelope() {
    std::string s =
        R"({"acao":"assinar_lote","origem":"https://quillarpdf.com.br","dados":{"id":"0123456789ABCDEF0123456789ABCDEF01234567","itens":[)";
    int i = 0;
    while (s.size() < 1040000) {
        if (i) s += ',';
        s +=
            R"({"hash_b64":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=","documento":"Contrato de prestação de serviços nº )" +
            std::to_string(i) + R"( – cláusulas & anexos <revisão final>.pdf","pagina":)" +
            std::to_string(i % 97) + "}";
        ++i;
    }
    s += "]}}";
    return s;
}

const std::string& entrada() {
    // The allocator settings of the host process apply to both readers alike.
    static const bool preparado = (host::prepararProcesso(), true);
    (void)preparado;
    static const std::string e = envelope();
    return e;
}

void BM_LerNosso(benchmark::State& st) {
    for (auto _ : st) {
        auto v = json::ler(entrada());
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * entrada().size()));
}

void BM_LerNlohmann(benchmark::State& st) {
    for (auto _ : st) {
        auto v = nlohmann::json::parse(entrada());
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * entrada().size()));
}

void BM_EscreverNosso(benchmark::State& st) {
    const auto v = *json::ler(entrada());
    for (auto _ : st) {
        auto s = json::escrever(v);
        benchmark::DoNotOptimize(s);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * entrada().size()));
}

void BM_EscreverNlohmann(benchmark::State& st) {
    const auto v = nlohmann::json::parse(entrada());
    for (auto _ : st) {
        auto s = v.dump();
        benchmark::DoNotOptimize(s);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * entrada().size()));
}

BENCHMARK(BM_LerNosso)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LerNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscreverNosso)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscreverNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
