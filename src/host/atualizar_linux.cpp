// The update handlers of the Linux product. On Linux the host is updated with the system's
// packages: it never fetches the publisher's version file, never downloads or starts a Windows
// installer, and both answers are given without touching the network.
#include "host/acoes.hpp"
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
    return falha(
        "No Linux, o Quillar Assinador é atualizado pelos pacotes do sistema. Use o gerenciador de "
        "pacotes do seu computador para instalar a versão nova.",
        "download");
}

}  // namespace host
