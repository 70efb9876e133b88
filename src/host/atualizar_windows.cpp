// The update handlers of the Windows product: the publisher's site and its installer.
#include "host/acoes.hpp"
#include "host/atualizar.hpp"

namespace host {

Resultado verificarAtualizacao() { return verificarNoSite(); }

Resultado atualizar(Loja& loja, uint64_t janela) { return atualizarPeloSite(loja, janela); }

}  // namespace host
