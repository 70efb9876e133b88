/*
 * Checks the form of the administrators' proxy setting, words the reason the host may not update
 * itself, and builds the report lines on the installation and the settings, all from a Politicas
 * and the machine-wide flag passed in.
 */
#include "host/politicas.hpp"

#include <algorithm>

#include "host/texto_seguro.hpp"

namespace host {

bool proxyValido(std::string_view t) {
    // The last colon splits host from port, so an IPv6 address keeps its inner colons:
    // "[::1]:8080" gives "[::1]" and "8080"; a colon at position 0 means an empty host.
    const size_t doisPontos = t.rfind(':');
    if (doisPontos == std::string_view::npos || doisPontos == 0) return false;
    const std::string_view host = t.substr(0, doisPontos);
    const std::string_view porta = t.substr(doisPontos + 1);
    // At most five digits keeps stol within range; "99999" still fails the range check below, and
    // "0" fails it too.
    if (porta.empty() || porta.size() > 5 ||
        !std::all_of(porta.begin(), porta.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long numero = std::stol(std::string(porta));
    if (numero < 1 || numero > 65535) return false;
    // The host is not empty here, since the colon was not at position 0; only the bracket
    // characters are checked, not the address's structure.
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                   c == '.';
        });
    }
    // A name like "proxy.local:3128" passes; "-x:80", ".x:80" or one with an underscore fails.
    if (host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

std::optional<std::string> motivoSemAtualizacao(const Politicas& politicas, bool paraTodos) {
    // Checked first: a machine-wide installation gets this reason even when the setting also
    // disables updates.
    if (paraTodos) {
        return "Este Quillar Assinador foi instalado para todos os usuários do computador e é atualizado pelo "
               "administrador. Peça a ele para instalar a versão nova.";
    }
    if (politicas.atualizacaoDesativada) {
        return "As atualizações do Quillar Assinador são gerenciadas pelo administrador deste computador. "
               "Peça a ele para instalar a versão nova.";
    }
    return std::nullopt;
}

std::vector<std::string> linhasDasPoliticas(const Politicas& p, bool paraTodos) {
    // What an administrator wrote is quoted display-safe: no value adds lines to the report.
    const auto seguro = [](std::string_view t) { return textoSeguro(t, 400); };
    std::vector<std::string> r;
    r.push_back(std::string("Instalação: ") +
                (paraTodos ? "para todos os usuários (atualizada pelo administrador)" : "do usuário"));
    // "(não existe)" is appended when the key or file is missing.
    r.push_back("Configurações do administrador: " + seguro(p.onde) + (p.existe ? "" : " (não existe)"));
    r.push_back(std::string("  Atualização desativada: ") +
                (p.atualizacaoDesativada ? "sim (nenhuma atualização é oferecida nem instalada)" : "não"));
    // The proxy line appears only when one is set, flagged when proxyValido rejects it.
    if (!p.proxy.empty()) {
        r.push_back("  Proxy da atualização: " + seguro(p.proxy) +
                    (proxyValido(p.proxy) ? "" : " (inválido: use host:porta; nenhum download é feito)"));
    }
    for (const auto& problema : p.problemas) r.push_back("  Ignorado: " + seguro(problema));
    return r;
}

}  // namespace host
