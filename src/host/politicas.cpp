#include "host/politicas.hpp"

#include "base/proxy.hpp"
#include "host/texto_seguro.hpp"

namespace host {

std::optional<std::string> motivoSemAtualizacao(const Politicas& politicas, bool paraTodos) {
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
    r.push_back("Configurações do administrador: " + seguro(p.onde) + (p.existe ? "" : " (não existe)"));
    r.push_back(std::string("  Atualização desativada: ") +
                (p.atualizacaoDesativada ? "sim (nenhuma atualização é oferecida nem instalada)" : "não"));
    if (!p.proxy.empty()) {
        r.push_back("  Proxy da atualização: " + seguro(p.proxy) +
                    (proxyValido(p.proxy) ? "" : " (inválido: use host:porta; nenhum download é feito)"));
    }
    for (const auto& problema : p.problemas) r.push_back("  Ignorado: " + seguro(problema));
    return r;
}

}  // namespace host
