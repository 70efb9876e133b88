// Linux never starts a Windows installer, so nothing here can vouch for one.
#include "host/iniciar_instalador.hpp"

namespace host {

qa::Error conferirEditorDoInstalador(const std::string& caminho, std::span<const uint8_t>) {
    return qa::plainError(caminho + ": o Linux não inicia instaladores do Windows");
}

}  // namespace host
