// The request and response envelopes of the protocol, which every action handler speaks.
#pragma once

#include <optional>
#include <string>

#include "json/json.hpp"

namespace host {

// The request envelope.
struct Pedido {
    std::string Acao;
    std::string Dados;  // raw JSON of "dados", empty when missing
    std::string Origem;
};

// What every handler returns; becomes the response envelope one to one.
struct Resultado {
    bool ok = false;
    std::string erro;
    std::string codigo;
    std::optional<json::Valor> dados;
};

Resultado falha(std::string erro, std::string codigo);
Resultado sucesso(json::Valor dados);

// The response envelope: "ok", then "erro" and "codigo" when not empty, then "dados" when present.
json::Valor resposta(const Resultado& r);

}  // namespace host
