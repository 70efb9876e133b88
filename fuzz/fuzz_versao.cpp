// libFuzzer target for the published version file: any body decodes to a record or an error, and a
// record that passes validation names an installer under the publisher's prefix.
#include <cstdlib>
#include <string>

#include "host/atualizar.hpp"

namespace {
std::string corpo;
qa::Result<qa::Bytes> baixarFixo(const std::string&, int64_t) {
    return qa::Bytes(corpo.begin(), corpo.end());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corpo.assign(reinterpret_cast<const char*>(data), size);
    host::baixar = baixarFixo;
    const auto r = host::lerVersaoPublicada();
    if (r) {
        if (r->Versao.empty() || r->SHA256.size() != 64 || !r->URL.starts_with(host::kPrefixoInstalador))
            std::abort();
    } else if (!r.error()) {
        std::abort();
    }
    return 0;
}
