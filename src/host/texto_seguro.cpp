#include "host/texto_seguro.hpp"

#include <vector>

#include "common/utf.hpp"
#include "host/formatos_unicode.hpp"
#include "host/marcas_unicode.hpp"

namespace host {

namespace {

bool ehControle(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// How many combining marks textoSeguro keeps after one character.
constexpr size_t kMarcasPorCaractere = 2;

// Unicode's White_Space property.
bool ehEspaco(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string textoSeguro(std::string_view texto, size_t limite) {
    std::vector<char32_t> pontos;
    size_t bytes = 0;
    size_t marcasSeguidas = 0;
    for (size_t pos = 0; pos < texto.size();) {
        char32_t c = qa::utf::decode(texto, pos);
        // Controls, format characters (bidirectional overrides, isolates and marks, zero-width
        // characters) and line or paragraph separators could reorder what a question shows or
        // break its lines: a name must never move the check code printed after it.
        if (ehControle(c) || ehFormatoOuSeparador(c)) c = U' ';
        // Combining marks stacked on one character paint over the lines above and below it: a few
        // are kept, as real writing needs, the rest dropped.
        if (ehMarcaCombinante(c)) {
            if (++marcasSeguidas > kMarcasPorCaractere) continue;
        } else {
            marcasSeguidas = 0;
        }
        pontos.push_back(c);
        std::string um;
        qa::utf::append(um, c);
        bytes += um.size();
        if (bytes >= limite) {
            pontos.push_back(U'\u2026');
            break;
        }
    }
    size_t ini = 0, fim = pontos.size();
    while (ini < fim && ehEspaco(pontos[ini])) ++ini;
    while (fim > ini && ehEspaco(pontos[fim - 1])) --fim;
    if (ini == fim) return "(sem nome)";
    std::string r;
    for (size_t i = ini; i < fim; ++i) qa::utf::append(r, pontos[i]);
    return r;
}

}  // namespace host
