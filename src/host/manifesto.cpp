/*
 * Builds the browser manifests that name this host and provides the textual path helpers used
 * around them. Extension ids come from the publisher's list plus command-line words. listaDeIds
 * filters them by format and drops repeats, and textoComPermitidos wraps the result with the
 * description, name, executable path and "stdio" type into indented JSON. The path functions never
 * touch the disk: volume finds the Windows prefix, which limparCaminho and pastaDe keep whole, and
 * pastaDe cleans everything up to the last separator.
 */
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
        // The bound i + 1 < size guarantees args[i + 1] exists. An invalid id after "--extensao"
        // is silently skipped, unlike idsFirefox, which fails on one.
        if (args[i] == "--extensao" && idValido(args[i + 1])) ids.push_back(args[i + 1]);
    }
    return ids;
}

bool idFirefoxValido(std::string_view id) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // GUID form: braces at 0 and 37, and dashes at 9, 14, 19 and 24, splitting 8-4-4-4-12 hex
    // digits; in "{01234567-89ab-…}" index 9 is the first '-'.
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
    // find takes the first '@', so a second '@' lands in depois and fails permitido, leaving
    // exactly one. Only the part after it must be non-empty; "@exemplo" passes.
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
        // A trailing flag with no value fails the whole list instead of being ignored.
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
    // Call order of com does not matter, since the writer sorts members.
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
        // Repeats are matched on the raw id, before prefix and suffix are added. contem is a
        // linear scan, so this is quadratic in the number of ids.
        if (!valido(id) || contem(mantidos, id)) continue;
        mantidos.push_back(id);
        lista.mais(json::Valor::deTexto(std::string(prefixo) + id + std::string(sufixo)));
    }
    return lista;
}

}  // namespace

std::string textoManifesto(std::string_view caminhoExe, const std::vector<std::string>& ids) {
    // Chrome origins take the form prefix + id + "/", and only ids passing idValido are kept.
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

// ---------------------------------------------------------------- paths

namespace {

bool separador(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Length of the volume that starts a Windows path: "C:", "\\?\" or "\\.\" (with a drive letter
// after it), or "\\server\share". 0 for none.
size_t volume(std::string_view s, bool windows) {
    // Linux paths have no volume prefix, so the whole path is subject to cleaning.
    if (!windows) return 0;
    const auto letra = [&](size_t i) {
        return i + 1 < s.size() && s[i + 1] == ':' &&
               ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'));
    };
    if (letra(0)) return 2;
    if (s.size() >= 2 && separador(s[0], true) && separador(s[1], true)) {
        // "\\?\C:" gives 6, covering the drive letter too; "\\.\" with no letter after it gives 4.
        if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && separador(s[3], true)) return letra(4) ? 6 : 4;
        // \\server\share: up to the separator after the share name.
        size_t i = 2;
        // Trace for "\\srv\share\x": part 0 stops at the '\' at 5 and steps to 6, then part 1
        // stops at the '\' at 11, so 11 is returned. That separator stays in the rest, which makes
        // raiz true.
        for (int parte = 0; parte < 2; ++parte) {
            while (i < s.size() && !separador(s[i], true)) ++i;
            if (parte == 0 && i < s.size()) ++i;
        }
        return i;
    }
    return 0;
}

}  // namespace

std::string limparCaminho(std::string_view caminho, bool windows) {
    const char sep = windows ? '\\' : '/';
    const size_t v = volume(caminho, windows);
    std::string resultado(caminho.substr(0, v));
    // Only the volume prefix needs rewriting here; the components are later joined with sep
    // anyway.
    if (windows) std::replace(resultado.begin(), resultado.end(), '/', '\\');
    const std::string_view resto = caminho.substr(v);
    // A rooted path cannot climb above its root, so its leading ".." components are dropped
    // instead of kept.
    const bool raiz = !resto.empty() && separador(resto[0], windows);

    std::vector<std::string_view> partes;
    size_t i = 0;
    while (i < resto.size()) {
        while (i < resto.size() && separador(resto[i], windows)) ++i;
        size_t fim = i;
        while (fim < resto.size() && !separador(resto[fim], windows)) ++fim;
        const std::string_view parte = resto.substr(i, fim - i);
        i = fim;
        if (parte.empty() || parte == ".") continue;
        if (parte == "..") {
            // Trace: "a/../../b" pops "a", then keeps the second ".." and gives "../b". "/../b"
            // gives "/b".
            if (!partes.empty() && partes.back() != "..") {
                partes.pop_back();
            } else if (!raiz) {
                partes.push_back(parte);  // a relative path may climb above its start
            }
            continue;
        }
        partes.push_back(parte);
    }

    if (raiz) resultado += sep;
    for (size_t k = 0; k < partes.size(); ++k) {
        if (k) resultado += sep;
        resultado += partes[k];
    }
    // An empty relative path is the current folder; a bare \\server\share stays as it is.
    if (!raiz && partes.empty() && (v == 0 || v == 2)) resultado += '.';
    return resultado;
}

std::string pastaDe(std::string_view caminho, bool windows) {
    const size_t v = volume(caminho, windows);
    size_t ultimo = caminho.size();
    // The scan stops before the volume, so separators inside "\\server\share" are never taken as
    // the last one.
    for (size_t i = caminho.size(); i > v; --i) {
        if (separador(caminho[i - 1], windows)) {
            ultimo = i - 1;
            break;
        }
    }
    // With no separator only the volume is left: "arq.txt" gives "." and "C:arq" gives "C:.".
    if (ultimo == caminho.size()) return limparCaminho(caminho.substr(0, v), windows);
    // The separator is kept so a file at the root yields the root: "/arq" gives "/".
    return limparCaminho(caminho.substr(0, ultimo + 1), windows);
}

std::string juntarCaminho(std::string_view pasta, std::string_view nome, bool windows) {
    std::string r(pasta);
    // An empty folder still gets a separator, so ("", "x") gives "/x" in Linux style.
    if (r.empty() || !separador(r.back(), windows)) r += windows ? '\\' : '/';
    r += nome;
    return r;
}

}  // namespace host
