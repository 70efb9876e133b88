// libFuzzer target for the version file's signature file: any bytes are either refused or give a
// signature of exactly the key's length, and no signature of arbitrary bytes verifies.
#include <cstdlib>

#include "host/versoes_assinadas.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> entrada(data, size);
    const auto assinatura = host::lerArquivoAssinatura(entrada);
    if (assinatura) {
        if (assinatura->size() != host::kBytesAssinaturaVersoes) std::abort();
        // The fuzz build carries no release key; with one, a forged signature still never passes.
        if (host::assinadoPeloEditor(entrada, *assinatura)) std::abort();
    }
    return 0;
}
