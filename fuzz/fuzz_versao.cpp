// libFuzzer target for the published version file's contents (after its signature): any body
// decodes to a record or an error, and a record that passes validation names an installer under
// the publisher's prefix and a version of three numbers.
#include <cstdlib>

#include "host/atualizar.hpp"
#include "host/versoes_assinadas.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto r = host::lerArquivoVersoes({data, size});
    if (r) {
        if (!host::versaoEstrita(r->Versao) || r->SHA256.size() != 64 ||
            !r->URL.starts_with(host::kPrefixoInstalador))
            std::abort();
    } else if (!r.error()) {
        std::abort();
    }
    return 0;
}
