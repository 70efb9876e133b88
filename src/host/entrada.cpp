/*
 * Starts the process: a known first word runs a one-off command, and anything else serves the
 * browser over the standard channel. lerNumeroJanela reads the number after "--parent-window=",
 * and janelaPai uses it to find the owning window. chamadorDe sorts the launcher by the exact
 * shape of the arguments. principal runs the command or, failing that, hands the channel, a new
 * store, the window and the caller to atender.
 */
#include "host/entrada.hpp"

#include <algorithm>

#include "certstore/abandoned_calls.hpp"
#include "host/diagnostico.hpp"
#include "host/editor.hpp"
#include "host/manifesto.hpp"
#include "host/plataforma.hpp"
#include "host/protocolo.hpp"
#include "host/registrar.hpp"
#include "host/versao.hpp"

namespace host {

// Examples: "0x_1F" gives 31, because an underscore may open the digits right after a prefix.
// "012" is octal and gives 10. "12abc" gives 12. "1__2", "12_" and "0x" give nullopt. A lone "0"
// stays decimal, because octal needs a character after the 0.
std::optional<uint64_t> lerNumeroJanela(std::string_view t) {
    size_t p = 0;
    while (p < t.size() &&
           (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r' || t[p] == '\v' || t[p] == '\f')) {
        ++p;
    }
    unsigned base = 10;
    bool depoisDoPrefixo = false;  // an underscore may follow a prefix
    // A prefix is recognised only when a character follows the 0. A letter after the 0 that is not
    // a prefix still switches to octal, so "09" stops at the 9 and reads 0.
    if (p + 1 < t.size() && t[p] == '0') {
        const char c = t[p + 1];
        if (c == 'x' || c == 'X') base = 16;
        if (c == 'b' || c == 'B') base = 2;
        if (c == 'o' || c == 'O') base = 8;
        if (base != 10) {
            p += 2;
            depoisDoPrefixo = true;
        } else {
            base = 8;  // a leading 0 means octal; the 0 itself is a digit
        }
    }
    const auto digito = [base](char c) -> int {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
    };
    uint64_t valor = 0;
    bool algum = false;
    bool anteriorDigito = false;
    bool sublinhadoPendente = false;
    for (; p < t.size(); ++p) {
        const char c = t[p];
        if (c == '_') {
            // An underscore is allowed only right after a digit, or after a prefix before any
            // digit. Two in a row are refused.
            if (sublinhadoPendente || !(anteriorDigito || (depoisDoPrefixo && !algum))) return std::nullopt;
            sublinhadoPendente = true;
            anteriorDigito = false;
            continue;
        }
        const int d = digito(c);
        // The first character that is not a digit of the base ends the number, and the rest is
        // ignored. For example, an '8' in octal or an 'a' in decimal stops the read.
        if (d < 0) break;
        // valor*base+d fits in 64 bits exactly when valor ≤ (MAX−d)/base with integer division.
        // Overflow therefore gives nullopt instead of wrapping.
        if (valor > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return std::nullopt;
        valor = valor * base + static_cast<uint64_t>(d);
        algum = true;
        anteriorDigito = true;
        sublinhadoPendente = false;
    }
    if (!algum || sublinhadoPendente) return std::nullopt;
    return valor;
}

uint64_t janelaPai(const std::vector<std::string>& args) {
    static constexpr std::string_view kPrefixo = "--parent-window=";
    uint64_t janela = 0;
    for (const auto& a : args) {
        // The last matching argument wins, even an unreadable one: "=5" followed by "=x" gives 0,
        // not 5.
        if (a.starts_with(kPrefixo))
            janela = lerNumeroJanela(std::string_view(a).substr(kPrefixo.size())).value_or(0);
    }
    return janela;
}

Chamador chamadorDe(const std::vector<std::string>& args) {
    static constexpr std::string_view kJanela = "--parent-window=";
    // This checks whether the arguments from index `desde` onward are either none or exactly one
    // "--parent-window=".
    const auto soJanela = [&](size_t desde) {
        return args.size() == desde || (args.size() == desde + 1 && args[desde].starts_with(kJanela));
    };
    // This also covers an empty list, which is why args.front() below is only reached with at
    // least one argument.
    if (soJanela(0)) return {Partida::aplicativo, {}};
    const std::string_view primeiro = args.front();
    if (primeiro.starts_with(kPrefixoExtensaoChrome) && primeiro.ends_with("/") && soJanela(1)) {
        const std::string_view id =
            primeiro.substr(kPrefixoExtensaoChrome.size(), primeiro.size() - kPrefixoExtensaoChrome.size() - 1);
        if (idValido(id)) return {Partida::chromium, std::string(id)};
    }
    // The first argument (the manifest's path) only needs to be non-empty, and the second must
    // pass idFirefoxValido.
    if (args.size() == 2 && !args[0].empty() && idFirefoxValido(args[1])) return {Partida::firefox, args[1]};
    return {Partida::desconhecida, {}};
}

int principal(const std::vector<std::string>& args) {
    prepararProcesso();
    sair = encerrarProcesso;
    if (!args.empty()) {
        const std::string& comando = args.front();
        if (comando == "versao" || comando == "--version") {
            const std::string linha = std::string(kVersao) + "\n";
            (void)saidaPadrao()->escrever(linha.data(), linha.size());
            return 0;
        }
        if (comando == "instalar") return comandoInstalar({args.begin() + 1, args.end()});
        if (comando == "desinstalar") return comandoDesinstalar();
        if (comando == "diagnostico") {
            const int status = comandoDiagnostico({args.begin() + 1, args.end()});
            // The report is out. A token call its listing gave up on may still hold a lock of its
            // module that the module's own teardown at a normal exit waits for.
            if (status == 0 && certstore::abandonedCalls() > 0) sair();
            return status;
        }
    }
    // An unknown first word, a Chrome origin or no arguments at all all lead here, and chamadorDe
    // decides what the caller may claim.
    const uint64_t janela = janelaPai(args);
    auto canal = tomarCanalDoNavegador();
    auto loja = novaLoja();
    atender(*canal.entrada, *canal.saida, *loja, janela, chamadorDe(args));
    return 0;
}

}  // namespace host
