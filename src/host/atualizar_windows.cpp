// The update handlers of the Windows product: the publisher's site and its installer, unless the
// host is a machine-wide installation (which whoever installed it updates, and which a user could
// not replace anyway) or an administrator turned updates off.
#include "host/acoes.hpp"
#include "host/atualizar.hpp"
#include "host/politicas.hpp"
#include "host/versao.hpp"
#include "json/json.hpp"

namespace host {
namespace {

std::optional<std::string> semAtualizacao() { return motivoSemAtualizacao(lerPoliticas(), instalacaoParaTodos()); }

}  // namespace

Resultado verificarAtualizacao() {
    // Nothing is offered, and the site is not asked.
    if (semAtualizacao()) {
        json::Valor d = json::Valor::objeto();
        d.com("versao", json::Valor::deTexto(std::string(kVersao)));
        d.com("nova", json::Valor::deTexto(""));
        d.com("tamanho", json::Valor::deInteiro(0));
        return sucesso(std::move(d));
    }
    return verificarNoSite();
}

Resultado atualizar(Loja& loja, uint64_t janela) {
    if (const auto motivo = semAtualizacao()) return falha(*motivo, "download");
    return atualizarPeloSite(loja, janela);
}

}  // namespace host
