// What the Linux stand-ins of the dialogs expose beyond host/dialogos.hpp, for their tests.
#pragma once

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

}  // namespace host
