/*
 * Builds handler results and turns each one into the response's JSON record.
 */
#include "host/envelope.hpp"

#include <utility>

namespace host {

Resultado falha(std::string erro, std::string codigo) {
    return Resultado{false, std::move(erro), std::move(codigo), std::nullopt};
}

Resultado sucesso(json::Valor dados) { return Resultado{true, {}, {}, std::move(dados)}; }

// A failure carries no "dados", and a success carries no "erro" or "codigo", because empty strings
// are left out.
json::Valor resposta(const Resultado& r) {
    json::Valor v = json::Valor::novoRegistro();
    v.com("ok", json::Valor::deBooleano(r.ok));
    if (!r.erro.empty()) v.com("erro", json::Valor::deTexto(r.erro));
    if (!r.codigo.empty()) v.com("codigo", json::Valor::deTexto(r.codigo));
    if (r.dados) v.com("dados", *r.dados);
    return v;
}

}  // namespace host
