// What the Linux stand-ins of the dialogs expose beyond host/dialogos.hpp, for their tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace host
