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

// Who started the process, by the shape of its arguments (chamadorDe, host/entrada.hpp):
//   aplicativo   the desktop application: no arguments, or only "--parent-window=N"
//   chromium     Chrome or Edge, for the extension whose id they name ("chrome-extension://ID/",
//                optionally followed by "--parent-window=N")
//   firefox      Firefox, for the add-on whose id it names (the manifest's path and the id)
//   desconhecida any other argument list: not the desktop application, and no extension either
enum class Partida { aplicativo, chromium, firefox, desconhecida };

struct Chamador {
    Partida partida = Partida::aplicativo;
    // chromium: the calling extension's id; firefox: the calling add-on's id; otherwise empty.
    std::string id;
    bool operator==(const Chamador&) const = default;
};

// Whether a request from `origem` is served. The publisher's sites are served under any start, since
// every extension the manifest lets in may relay their pages. An origin that names a caller of its
// own is served only when that caller started the process: the desktop application's only under
// the desktop application's start, an extension's "chrome-extension://ID" only when Chrome or Edge
// started the host for that same extension, a "moz-extension://" origin only when Firefox started
// it for one of the publisher's add-ons. Otherwise any extension allowed to start the host could
// claim them.
bool origemPermitida(std::string_view origem, const Chamador& chamador = {});
Resultado processar(std::string_view corpo, Loja& loja, uint64_t janela, const Chamador& chamador = {});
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
void atender(Fluxo& leitor, Fluxo& escritor, Loja& loja, uint64_t janela, const Chamador& chamador = {});

// Ends the process with status 0; replaceable (tests put a recorder here).
extern void (*sair)();

// The clock of the pause after a refusal; replaceable (tests move time on by hand).
extern std::chrono::steady_clock::time_point (*agora)();

}  // namespace host
