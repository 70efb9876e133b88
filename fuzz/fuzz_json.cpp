// libFuzzer target for the JSON reader and writer: whatever reads, writes; what is written reads
// back and writes again to the very same text; record decoding never crashes.
#include <cstdlib>
#include <string>

#include "json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    const auto v = json::ler(texto);
    if (v) {
        const std::string uma = json::escrever(*v);
        const auto w = json::ler(uma);
        if (!w) std::abort();
        if (json::escrever(*w) != uma) std::abort();
    }
    std::string a, b;
    int64_t n = 0;
    (void)json::decodificar(
        texto,
        {{"acao", json::texto(a)}, {"dados", json::bruto(b, texto), true}, {"tamanho", json::inteiro(n)}});
    return 0;
}
