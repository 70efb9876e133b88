// The native-messaging protocol: frames, the request and response envelopes, the origin check and
// the dispatch of actions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/erro.hpp"
#include "host/editor.hpp"
#include "host/envelope.hpp"
#include "host/loja.hpp"
#include "json/json.hpp"
#include "host/plataforma.hpp"

namespace host {

// Largest body of a frame, either way.
inline constexpr uint32_t kLimiteQuadro = 1048576;

// Reads one frame: the body, or an error at the end of the stream or on an invalid length.
qa::Result<std::string> lerMensagem(Fluxo& leitor);
// Writes one frame with the value's compact encoding; a text over the frame limit is replaced by
// the "grande" answer.
qa::Error escreverMensagem(Fluxo& escritor, const json::Valor& valor);

// Who started the process. Chrome and Edge name the calling extension's origin as the first
// argument; Firefox passes the manifest's path and the calling add-on's id; the desktop application
// starts the host without either.
//   aplicativo       the desktop application (or a person)
//   navegador        a browser, for an extension or add-on that is not one of the publisher's
//                    Firefox add-ons (Chrome and Edge always land here)
//   extensaoFirefox  Firefox, for one of the publisher's add-ons: requests from that add-on's own
//                    pages carry its "moz-extension://" origin
enum class Chamador { aplicativo, navegador, extensaoFirefox };

// Whether a request from `origem` is served. A process started by a browser refuses the desktop
// application's origin: any extension allowed to start the host could claim it otherwise. A
// "moz-extension://" origin is served only when Firefox started the host for one of the
// publisher's add-ons, as that add-on.
bool origemPermitida(std::string_view origem, Chamador chamador = Chamador::aplicativo);
Resultado processar(std::string_view corpo, Loja& loja, uint64_t janela,
                    Chamador chamador = Chamador::aplicativo);
// How long after the person refused a signature every new signing request on the same connection is
// refused without a question.
inline constexpr std::chrono::seconds kPausaDepoisDeRecusa{5};

// Serves requests until a frame cannot be read, or until an answer starts an installation. Once the
// person has refused a signature ("assinar" or "assinar_lote" answered "recusado"), the signing
// requests that were already waiting on the input are answered "recusado" without a question, and
// so are those that arrive within kPausaDepoisDeRecusa: a page cannot put question after question
// in front of someone who has just said no. When the input ends while calls that the certificate
// source abandoned to a time limit are still running, ends the process at once (sair) instead of
// returning.
void atender(Fluxo& leitor, Fluxo& escritor, Loja& loja, uint64_t janela,
             Chamador chamador = Chamador::aplicativo);

// Ends the process with status 0; replaceable (tests put a recorder here).
extern void (*sair)();

// The clock of the pause after a refusal; replaceable (tests move time on by hand).
extern std::chrono::steady_clock::time_point (*agora)();

}  // namespace host
