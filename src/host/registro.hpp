// What browser registration asks of the operating system: the executable's path, files, and each
// browser's own way of finding the manifest (registry keys on Windows, folders on Linux).
// Implemented once per target under src/platform/ (registro_*.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/erro.hpp"

namespace host {

// A failed operating-system call: its code (a Windows error code; errno on Linux) and the system's
// message for it, which is the whole text.
class ErroSistema final : public qa::ErrorValue {
public:
    ErroSistema(uint32_t codigo, std::string mensagem) : codigo(codigo), mensagem(std::move(mensagem)) {}
    std::string text() const override { return mensagem; }
    const uint32_t codigo;
    const std::string mensagem;
};

// The file name of the process's executable.
qa::Result<std::string> caminhoDoExecutavel();
// The path made absolute against the current folder.
qa::Result<std::string> caminhoAbsoluto(const std::string& caminho);
// Creates the file, or truncates it, and writes the bytes (permission bits 0644 on Linux). The
// error's text names the operation and the path, then the system's message.
qa::Error gravarArquivo(const std::string& caminho, std::string_view bytes);
// Deletes the file; a failure is ignored.
void apagarArquivo(const std::string& caminho);
// The browsers that find the host through a registration of their own, in the order in which they
// are registered.
enum class Navegador { chrome, edge, firefox };
inline constexpr std::array<Navegador, 3> kNavegadores = {Navegador::chrome, Navegador::edge,
                                                          Navegador::firefox};

// Registers the manifest file with the browser for the current user, so that the browser finds the
// host by its name. The error's text says where the registration failed.
qa::Error registrarNoNavegador(Navegador navegador, const std::string& caminhoManifesto);
// Removes that registration (nothing above it); what is not there, and any failure, is ignored.
void removerDoNavegador(Navegador navegador);

}  // namespace host
