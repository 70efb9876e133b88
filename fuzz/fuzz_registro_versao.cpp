// libFuzzer target for the version record reader of Windows programs: any bytes give four numbers
// or an error, never a read outside the input.
#include <cstdlib>
#include <vector>

#include "host/registro_versao.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that AddressSanitizer sees any read past its end.
    const std::vector<uint8_t> copia(data, data + size);
    const auto r = host::lerRegistroVersao(copia);
    if (!r && !r.error()) std::abort();
    return 0;
}
