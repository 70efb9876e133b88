// What the Linux dialogs expose beyond host/dialogos.hpp: their command lines and timing, for their
// tests, and the PIN dialog's (its entry point, pedirPin, is declared in host/loja_linux.hpp).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "certstore/nss/nss_store.hpp"
#include "host/dialogos.hpp"

namespace host {

// The zenity command lines of the Linux stand-ins (program name first). Texts are passed as argv
// words, never through a shell; markup and backslash escapes are neutralised.
std::vector<std::string> linhaZenityTarefa(const Pergunta& p, Padrao padrao = Padrao::Sim);
std::vector<std::string> linhaZenitySimOuNao(const std::string& titulo, const std::string& texto,
                                             Padrao padrao);
std::vector<std::string> linhaZenityAviso(const std::string& titulo, const std::string& texto);

// One showing of a question: zenity's exit status (0 accepted, 1 refused or closed, anything else
// a failure, -1 when it could not run), how long the question was on the screen, and, when it
// could not be shown, why (in Portuguese, for the error stream).
struct Exibicao {
    int status = -1;
    std::chrono::milliseconds naTela{0};
    std::string motivo;
};

// How many times a question is shown at most while its acceptances come too soon.
inline constexpr int kExibicoesDaPergunta = 3;

// Shows the question until an answer can be taken: an acceptance that came within kAtrasoDeEntrada
// of the question appearing is not taken and the question is shown again, at most twice more, after
// which it counts as refused (status 1). A refusal, a closed dialog or a failure is taken at once.
int comAtrasoDeEntrada(const std::function<Exibicao()>& mostrar);

// What the PIN dialog says: the token, the certificate's holder and, when the token reports few
// tries left or a final try, that a wrong PIN blocks it. The names come made safe to show by the
// caller (host::pinComNomesSeguros).
std::string textoPin(const certstore::nss::PinRequest& pedido);

// The zenity command line of the PIN dialog (program name first): an entry dialog titled with the
// token's name, with the text above and a hidden entry (zenity's --password mode shows no text of
// ours, and in a --forms dialog Return does not answer it).
std::vector<std::string> linhaZenityPin(const certstore::nss::PinRequest& pedido);

}  // namespace host
