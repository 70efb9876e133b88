// The native-messaging protocol: frames, the request and response envelopes, the origin check and
// the dispatch of actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/erro.hpp"
#include "json/json.hpp"
#include "host/loja.hpp"
#include "host/plataforma.hpp"

namespace host {

// Largest body of a frame, either way.
inline constexpr uint32_t kLimiteQuadro = 1048576;

// Reads one frame: the body, or an error at the end of the stream or on an invalid length.
qa::Result<std::string> lerMensagem(Fluxo& leitor);
// Writes one frame with the value's compact encoding; a text over the frame limit is replaced by
// the "grande" answer.
qa::Error escreverMensagem(Fluxo& escritor, const json::Valor& valor);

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

// Who started the process. A browser names the calling extension's origin as the first argument;
// the desktop application starts the host without one.
enum class Chamador { aplicativo, navegador };

// The desktop application's origin, which only a process it started itself may claim.
inline constexpr std::string_view kOrigemAplicativo = "app://quillar-pdf-desktop";

// Whether a request from `origem` is served. A process started by a browser refuses the desktop
// application's origin: any extension allowed to start the host could claim it otherwise.
bool origemPermitida(std::string_view origem, Chamador chamador = Chamador::aplicativo);
Resultado processar(std::string_view corpo, Loja& loja, uint64_t janela,
                    Chamador chamador = Chamador::aplicativo);
// Serves requests until a frame cannot be read, or until an answer starts an installation.
void atender(Fluxo& leitor, Fluxo& escritor, Loja& loja, uint64_t janela,
             Chamador chamador = Chamador::aplicativo);

// Ends the process with status 0; replaceable (tests put a recorder here).
extern void (*sair)();

}  // namespace host
