// The action handlers behind the dispatcher.
#pragma once

#include <cstdint>

#include "host/loja.hpp"
#include "host/envelope.hpp"

namespace host {

Resultado listar(const Pedido& pedido, Loja& loja);
Resultado assinar(const Pedido& pedido, Loja& loja, uint64_t janela);
Resultado assinarLote(const Pedido& pedido, Loja& loja, uint64_t janela);
Resultado verificarAtualizacao();
Resultado atualizar(Loja& loja, uint64_t janela);

}  // namespace host
