/*
 * Takes paths apart as plain text, with no file system access. volume finds the prefix that a
 * Windows path keeps whole, and limparCaminho normalizes the rest around it. pastaDe cuts at the
 * last separator past that prefix and cleans the result, and juntarCaminho appends a name. The
 * windows flag chooses both the separators recognised and the one written.
 */
#include "base/caminhos.hpp"

#include <algorithm>
#include <vector>

namespace host {

namespace {

bool separador(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Length of the volume that starts a Windows path: "C:", "\\?\" or "\\.\" (with a drive letter
// after it), or "\\server\share". 0 for none.
size_t volume(std::string_view s, bool windows) {
    if (!windows) return 0;
    // letra(i) holds for a letter at i followed by ':' at i+1, with the size checked first; "C:"
    // gives 2.
    const auto letra = [&](size_t i) {
        return i + 1 < s.size() && s[i + 1] == ':' &&
               ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'));
    };
    if (letra(0)) return 2;
    if (s.size() >= 2 && separador(s[0], true) && separador(s[1], true)) {
        // The device forms: "\\?\C:" gives 6, so the drive is kept in the volume, and "\\?\" with
        // no drive after it gives 4. Either separator counts, so "//?/" matches as well.
        if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && separador(s[3], true)) return letra(4) ? 6 : 4;
        // \\server\share: up to the separator after the share name.
        size_t i = 2;
        // The first pass walks over the server name and the separator after it, and the second
        // over the share name; the separator after the share stays out. "\\srv\share\x" gives 11
        // and "\\srv" gives 5.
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
    // The volume is copied unchanged except that its "/" become "\"; a ".." never climbs into it.
    std::string resultado(caminho.substr(0, v));
    if (windows) std::replace(resultado.begin(), resultado.end(), '/', '\\');
    const std::string_view resto = caminho.substr(v);
    // raiz means the rest starts at a separator, so a ".." at the top is dropped instead of kept.
    const bool raiz = !resto.empty() && separador(resto[0], windows);

    std::vector<std::string_view> partes;
    size_t i = 0;
    while (i < resto.size()) {
        while (i < resto.size() && separador(resto[i], windows)) ++i;
        size_t fim = i;
        while (fim < resto.size() && !separador(resto[fim], windows)) ++fim;
        const std::string_view parte = resto.substr(i, fim - i);
        i = fim;
        // Empty parts come from doubled or trailing separators.
        if (parte.empty() || parte == ".") continue;
        if (parte == "..") {
            // A ".." cancels the part before it unless that part is itself an unresolved "..".
            // Traced for a relative path, "a/../../b" gives "../b".
            if (!partes.empty() && partes.back() != "..") {
                partes.pop_back();
            } else if (!raiz) {
                partes.push_back(parte);  // a relative path may climb above its start
            }
            continue;
        }
        partes.push_back(parte);
    }

    // Traced examples: "C:\x\..\y" gives "C:\y", "" gives ".", "C:" gives "C:." and "/.." gives
    // "/".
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
    // The scan stops before the volume, so a separator inside "\\srv\share" or "\\?\" is never
    // taken as the end of the folder.
    for (size_t i = caminho.size(); i > v; --i) {
        if (separador(caminho[i - 1], windows)) {
            ultimo = i - 1;
            break;
        }
    }
    // With no separator past the volume, the folder is the volume alone, cleaned: "file" gives "."
    // and "C:file" gives "C:.".
    if (ultimo == caminho.size()) return limparCaminho(caminho.substr(0, v), windows);
    // The separator is kept before cleaning so that a file at the root keeps its root: "/file"
    // gives "/" and "/a/b" gives "/a".
    return limparCaminho(caminho.substr(0, ultimo + 1), windows);
}

std::string juntarCaminho(std::string_view pasta, std::string_view nome, bool windows) {
    std::string r(pasta);
    // A separator is added only when the folder does not already end in one. An empty folder gets
    // one too, so ("", "x") gives "/x" in Linux style.
    if (r.empty() || !separador(r.back(), windows)) r += windows ? '\\' : '/';
    r += nome;
    return r;
}

}  // namespace host
