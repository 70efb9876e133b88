#include "host/manifesto.hpp"

#include <algorithm>

#include "host/editor.hpp"
#include "host/registro.hpp"
#include "json/json.hpp"

namespace host {

bool idValido(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool contem(const std::vector<std::string>& lista, std::string_view texto) {
    return std::find(lista.begin(), lista.end(), texto) != lista.end();
}

std::vector<std::string> idsDaExtensao(const std::vector<std::string>& args) {
    std::vector<std::string> ids = idsDoEditor(TipoDeIdentidade::extensaoChrome);
    // Each word is looked at as a possible "--extensao", the value words included.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--extensao" && idValido(args[i + 1])) ids.push_back(args[i + 1]);
    }
    return ids;
}

bool idFirefoxValido(std::string_view id) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (id.size() == 38 && id.front() == '{' && id.back() == '}') {
        for (size_t i = 1; i < 37; ++i) {
            const bool traco = i == 9 || i == 14 || i == 19 || i == 24;
            if (traco ? id[i] != '-' : !hex(id[i])) return false;
        }
        return true;
    }
    const auto permitido = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    };
    const size_t arroba = id.find('@');
    if (arroba == std::string_view::npos || arroba + 1 == id.size()) return false;
    const std::string_view antes = id.substr(0, arroba), depois = id.substr(arroba + 1);
    return std::all_of(antes.begin(), antes.end(), permitido) &&
           std::all_of(depois.begin(), depois.end(), permitido);
}

qa::Result<std::vector<std::string>> idsFirefox(const std::vector<std::string>& args) {
    static constexpr const char* kFormas =
        "use a forma nome@dominio (como assinador@exemplo.com.br) ou um GUID entre chaves (como "
        "{01234567-89ab-cdef-0123-456789abcdef}).";
    std::vector<std::string> ids = idsDoEditor(TipoDeIdentidade::extensaoFirefox);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--extensao-firefox") continue;
        if (i + 1 == args.size())
            return qa::fail(qa::plainError(
                std::string("Falta a identificação da extensão do Firefox depois de --extensao-firefox: ") +
                kFormas));
        const std::string& id = args[++i];  // the value is taken whole, never read as a word of its own
        if (!idFirefoxValido(id))
            return qa::fail(qa::plainError("A identificação de extensão do Firefox \"" + id +
                                           "\" não é válida: " + kFormas));
        ids.push_back(id);
    }
    return ids;
}

namespace {

// The manifest object with the list of who may start the host under `membro`: a general object,
// whose members the writer puts in ascending order of their names.
std::string textoComPermitidos(std::string_view caminhoExe, const char* membro, json::Valor permitidos) {
    json::Valor m = json::Valor::objeto();
    m.com(membro, std::move(permitidos))
        .com("description", json::Valor::deTexto(std::string(kDescricaoHost)))
        .com("name", json::Valor::deTexto(std::string(kNomeHost)))
        .com("path", json::Valor::deTexto(std::string(caminhoExe)))
        .com("type", json::Valor::deTexto("stdio"));
    return json::escreverIndentado(m);
}

// The valid ids in first-seen order, each once, each as `prefixo` + id + `sufixo`.
json::Valor listaDeIds(const std::vector<std::string>& ids, bool (*valido)(std::string_view),
                       std::string_view prefixo, std::string_view sufixo) {
    std::vector<std::string> mantidos;
    json::Valor lista = json::Valor::lista();
    for (const auto& id : ids) {
        if (!valido(id) || contem(mantidos, id)) continue;
        mantidos.push_back(id);
        lista.mais(json::Valor::deTexto(std::string(prefixo) + id + std::string(sufixo)));
    }
    return lista;
}

}  // namespace

std::string textoManifesto(std::string_view caminhoExe, const std::vector<std::string>& ids) {
    return textoComPermitidos(caminhoExe, "allowed_origins",
                              listaDeIds(ids, idValido, kPrefixoExtensaoChrome, "/"));
}

std::string textoManifestoFirefox(std::string_view caminhoExe, const std::vector<std::string>& ids) {
    return textoComPermitidos(caminhoExe, "allowed_extensions", listaDeIds(ids, idFirefoxValido, "", ""));
}

qa::Error escreverManifesto(const std::string& caminhoManifesto, const std::string& caminhoExe,
                            const std::vector<std::string>& ids) {
    return gravarArquivo(caminhoManifesto, textoManifesto(caminhoExe, ids));
}

}  // namespace host
