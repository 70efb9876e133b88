// What the Linux stand-ins of the dialogs expose beyond host/dialogos.hpp, for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/pergunta.hpp"

namespace host {

// The zenity command lines of the Linux stand-ins (program name first). Texts are passed as argv
// words, never through a shell; markup and backslash escapes are neutralised.
std::vector<std::string> linhaZenityTarefa(const Pergunta& p);
std::vector<std::string> linhaZenityCaixa(const std::string& titulo, const std::string& texto,
                                          uint32_t estilo);

}  // namespace host
