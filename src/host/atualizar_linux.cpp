// The update handlers of the Linux product. On Linux the host is updated with the system's
// packages (or, where an administrator says so in /etc/quillar-assinador/politicas.json, by the
// administrator): it never fetches the publisher's version file, never downloads or starts a Windows
// installer, and both answers are given without touching the network.
#include "host/acoes.hpp"
#include "host/politicas.hpp"
#include "host/versao.hpp"
#include "json/json.hpp"

namespace host {

Resultado verificarAtualizacao() {
    // Nothing is offered through the host: "nova" stays empty.
    json::Valor d = json::Valor::objeto();
    d.com("versao", json::Valor::deTexto(std::string(kVersao)));
    d.com("nova", json::Valor::deTexto(""));
    d.com("tamanho", json::Valor::deInteiro(0));
    return sucesso(std::move(d));
}

Resultado atualizar(Loja&, uint64_t) {
    // An administrator who turned updates off is named instead of the packages.
    if (const auto motivo = motivoSemAtualizacao(lerPoliticas(), false)) return falha(*motivo, "download");
    return falha(
        "No Linux, o Quillar Assinador é atualizado pelos pacotes do sistema. Use o gerenciador de "
        "pacotes do seu computador para instalar a versão nova.",
        "download");
}

}  // namespace host
