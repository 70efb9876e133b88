// libFuzzer target for the small text readers: the "--parent-window=" scan, the version
// comparison, the display-safe text and the host manifest writer.
#include <cstdlib>
#include <string>

#include "common/utf.hpp"
#include "host/atualizar.hpp"
#include "host/entrada.hpp"
#include "json/json.hpp"
#include "host/listar.hpp"
#include "host/manifesto.hpp"
#include "host/texto_seguro.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view t(reinterpret_cast<const char*>(data), size);
    const size_t meio = size / 2;
    const std::string_view a = t.substr(0, meio), b = t.substr(meio);

    (void)host::janelaPai({"--parent-window=" + std::string(t)});

    // A strict order: never both ways, and never a version newer than itself.
    if (host::versaoMaior(a, b) && host::versaoMaior(b, a)) std::abort();
    if (host::versaoMaior(a, a)) std::abort();

    const size_t limite = size ? data[0] : 0;
    const std::string seguro = host::textoSeguro(t, limite);
    if (seguro.empty() || qa::utf::sanitize(seguro) != seguro) std::abort();
    if (seguro.size() > limite + 3 + 4 && seguro != "(sem nome)") std::abort();
    for (const char c : seguro) {
        if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }

    // A name in a question: valid UTF-8, no two spaces in a row, and masking it again changes nothing.
    const std::string nome = host::nomeNaPergunta(t, limite);
    if (nome.empty() || qa::utf::sanitize(nome) != nome || nome.find("  ") != std::string::npos) std::abort();
    if (host::codigoMascarado(nome) != nome) std::abort();

    // The manifest is JSON whose "path" is the given path, made valid UTF-8.
    const std::string manifesto = host::textoManifesto(a, {std::string(b)});
    const auto v = json::ler(manifesto);
    if (!v || !v->membro("path") || v->membro("path")->texto != qa::utf::sanitize(a)) std::abort();
    return 0;
}
