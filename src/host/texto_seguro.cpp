#include "host/texto_seguro.hpp"

#include <optional>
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

namespace {

// Unicode's Default_Ignorable_Code_Point property (Unicode 15.0): what a renderer draws as nothing,
// assigned or not; and the blank Braille pattern, drawn as blank space.
bool mostraComoNada(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF) ||
           c == 0x2800;
}

// The plain character a look-alike stands for, as far as the shape of a check code goes: full-width
// forms, mathematical letters and digits, superscript and subscript digits, and the Cyrillic and
// Greek letters that look like Latin ones.
char32_t formaSimples(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;                          // full-width ASCII
    if (c >= 0x1D7CE && c <= 0x1D7FF) return U'0' + (c - 0x1D7CE) % 10;         // mathematical digits
    if (c >= 0x1D400 && c <= 0x1D6A3) {                                          // mathematical letters
        const char32_t k = (c - 0x1D400) % 52;
        return k < 26 ? U'A' + k : U'a' + (k - 26);
    }
    if (c >= 0x2070 && c <= 0x2079 && c != 0x2071 && c != 0x2072 && c != 0x2073) return U'0' + (c - 0x2070);
    if (c >= 0x2080 && c <= 0x2089) return U'0' + (c - 0x2080);
    switch (c) {
        case 0x00B2: return U'2';
        case 0x00B3: return U'3';
        case 0x00B9: return U'1';
        case 0x0391: case 0x0410: case 0x0430: return U'A';
        case 0x0392: case 0x0412: case 0x0432: return U'B';
        case 0x0421: case 0x0441: case 0x03F9: case 0x03F2: return U'C';
        case 0x0395: case 0x0415: case 0x0435: return U'E';
        case 0x039F: case 0x03BF: case 0x041E: case 0x043E: return U'O';
        case 0x0399: case 0x0406: case 0x0456: case 0x04C0: return U'I';
        case 0x0396: return U'Z';
        case 0x0405: case 0x0455: return U'S';
        case 0x0417: case 0x04E0: return U'3';
        case 0x0431: return U'6';
        default: return c;
    }
}

// Whether the character, once simplified, looks like a hexadecimal digit: 0 to 9, A to F in either
// case, and the letters that pass for digits (O and o for 0, I, l, i and | for 1, Z and z for 2,
// S and s for 5, G and b for 6, g and q for 9).
bool pareceHex(char32_t c) {
    c = formaSimples(c);
    if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f')) return true;
    switch (c) {
        case U'O': case U'o': case U'I': case U'l': case U'i': case U'|': case U'Z': case U'z':
        case U'S': case U's': case U'G': case U'g': case U'q':
            return true;
        default:
            return false;
    }
}

// Whether the character looks like the dash between the halves of a check code.
bool pareceTraco(char32_t c) {
    switch (formaSimples(c)) {
        case U'-': case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:
        case 0x2212: case 0x2043: case 0x02D7: case 0xFE58: case 0xFE63: case 0x2796: case 0x2500:
        case 0x2501: case 0x23AF: case 0x2E3A: case 0x2E3B: case 0x30FC: case 0x4E00: case 0x3161:
        case 0x10191: case 0x1680:
            return true;
        default:
            return false;
    }
}

// One character as it is seen: the character and the combining marks drawn on it.
struct Grafema {
    char32_t base;
    size_t ini, fim;  // its code points in the text, [ini, fim)
};

// The length in graphemes of a check code's shape starting at g[i], or nothing.
std::optional<size_t> formaDeCodigo(const std::vector<Grafema>& g, size_t i) {
    const auto hex = [&g](size_t k) { return k < g.size() && pareceHex(g[k].base); };
    const auto espaco = [&g](size_t k) { return k < g.size() && g[k].base == U' '; };
    // Four together, the dash between the halves with at most one space on each side.
    if (hex(i) && hex(i + 1) && hex(i + 2) && hex(i + 3)) {
        size_t k = i + 4;
        if (espaco(k)) ++k;
        if (k < g.size() && pareceTraco(g[k].base)) {
            ++k;
            if (espaco(k)) ++k;
            if (hex(k) && hex(k + 1) && hex(k + 2) && hex(k + 3)) return k + 4 - i;
        }
    }
    // Spelled: one by one with single spaces, the halves apart by a space, a comma or a dash.
    const auto soletrados = [&](size_t k) {
        return hex(k) && espaco(k + 1) && hex(k + 2) && espaco(k + 3) && hex(k + 4) && espaco(k + 5) && hex(k + 6);
    };
    if (soletrados(i)) {
        size_t k = i + 7;
        size_t separadores = 0;
        while (k < g.size() && separadores < 3 &&
               (espaco(k) || g[k].base == U',' || formaSimples(g[k].base) == U',' || pareceTraco(g[k].base))) {
            ++k;
            ++separadores;
        }
        if (separadores > 0 && soletrados(k)) return k + 7 - i;
    }
    return std::nullopt;
}

std::vector<Grafema> grafemas(const std::u32string& pontos) {
    std::vector<Grafema> g;
    for (size_t i = 0; i < pontos.size(); ++i) {
        if (!g.empty() && ehMarcaCombinante(pontos[i])) {
            g.back().fim = i + 1;
            continue;
        }
        g.push_back({pontos[i], i, i + 1});
    }
    return g;
}

std::u32string pontosDe(std::string_view texto) {
    std::u32string r;
    for (size_t pos = 0; pos < texto.size();) r += qa::utf::decode(texto, pos);
    return r;
}

}  // namespace

std::string codigoMascarado(std::string_view texto) {
    const std::u32string pontos = pontosDe(texto);
    const std::vector<Grafema> g = grafemas(pontos);
    std::vector<bool> mascarar(g.size(), false);
    for (size_t i = 0; i < g.size();) {
        if (const auto n = formaDeCodigo(g, i)) {
            for (size_t k = i; k < i + *n; ++k) mascarar[k] = pareceHex(g[k].base);
            i += *n;
        } else {
            ++i;
        }
    }
    std::string r;
    for (size_t k = 0; k < g.size(); ++k) {
        if (mascarar[k]) {
            r += '*';
            continue;
        }
        for (size_t p = g[k].ini; p < g[k].fim; ++p) qa::utf::append(r, pontos[p]);
    }
    return r;
}

std::string nomeNaPergunta(std::string_view texto, size_t limite) {
    const std::string seguro = textoSeguro(texto, limite);
    std::string junto;
    bool espacoAntes = true;  // also drops what would lead the name
    for (const char32_t c0 : pontosDe(seguro)) {
        const char32_t c = mostraComoNada(c0) || ehEspaco(c0) ? U' ' : c0;
        if (c == U' ') {
            if (espacoAntes) continue;
            espacoAntes = true;
        } else {
            espacoAntes = false;
        }
        qa::utf::append(junto, c);
    }
    while (!junto.empty() && junto.back() == ' ') junto.pop_back();
    if (junto.empty()) return "(sem nome)";
    return codigoMascarado(junto);
}

std::string codigoSoletrado(std::string_view codigo) {
    if (codigo.size() != 9 || codigo[4] != '-') return std::string(codigo);
    std::string r;
    for (size_t i = 0; i < codigo.size(); ++i) {
        if (i == 4) {
            r += ",";
            continue;
        }
        if (!r.empty()) r += ' ';
        r += codigo[i];
    }
    return r;
}

}  // namespace host
