// libFuzzer target for the frame reader and the request loop as a whole: any byte stream is read
// frame by frame, every request is answered with one well-formed frame, and nothing else is written.
#include <cstdlib>
#include <string>

#include "fuzz_comum.hpp"
#include "host/protocolo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::preparar();
    fuzz::FluxoFixo entrada(std::string(reinterpret_cast<const char*>(data), size));
    fuzz::FluxoFixo saida;
    fuzz::LojaRoteirizada loja(data, size);
    host::atender(entrada, saida, loja, 0);
    // The output is a sequence of complete frames whose bodies are JSON response envelopes.
    size_t p = 0;
    const std::string& s = saida.escrito;
    while (p < s.size()) {
        if (s.size() - p < 4) std::abort();
        const uint32_t n = static_cast<uint8_t>(s[p]) | (static_cast<uint8_t>(s[p + 1]) << 8) |
                           (static_cast<uint8_t>(s[p + 2]) << 16) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(s[p + 3])) << 24);
        if (n == 0 || n > host::kLimiteQuadro || s.size() - p - 4 < n) std::abort();
        const auto v = json::ler(std::string_view(s).substr(p + 4, n));
        if (!v || !v->ehObjeto() || !v->membro("ok")) std::abort();
        p += 4 + n;
    }
    return 0;
}
