// What the Windows registration exposes beyond host/registro.hpp, for its tests: the browsers' keys
// and the two registry operations behind them.
#pragma once

#include <string>

#include "common/erro.hpp"
#include "host/registro.hpp"

namespace host {

// The per-user key (under HKEY_CURRENT_USER) whose default value is the path of the manifest that
// the browser reads.
std::string chaveDoNavegador(Navegador navegador);
// Creates or opens the key under HKEY_CURRENT_USER and sets its default value (REG_SZ) to the text.
// The error carries the Windows error code and the system's message for it.
qa::Error gravarChave(const std::string& chave, const std::string& valor);
// Deletes the key (not its parents); a failure is ignored.
void apagarChave(const std::string& chave);

}  // namespace host
