// Registration with the browsers: the "instalar" and "desinstalar" commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/erro.hpp"

namespace host {

// "instalar" with the words after it; returns the exit status.
int comandoInstalar(const std::vector<std::string>& args);
// "desinstalar"; returns the exit status.
int comandoDesinstalar();

// Writes the manifest beside the running executable and points both browser keys to it. Null on
// success.
qa::Error instalar(const std::vector<std::string>& args);
// Deletes both browser keys and the manifest beside the running executable; what is not there is
// not an error. Never fails.
qa::Error desinstalar();

// A failed operating-system call: its code (a Windows error code; errno on Linux) and the system's
// message for it, which is the whole text.
class ErroSistema final : public qa::ErrorValue {
public:
    ErroSistema(uint32_t codigo, std::string mensagem) : codigo(codigo), mensagem(std::move(mensagem)) {}
    std::string text() const override { return mensagem; }
    const uint32_t codigo;
    const std::string mensagem;
};

// ---- What the platform provides (src/platform/*/registro_*.cpp)

// The file name of the process's executable.
qa::Result<std::string> caminhoDoExecutavel();
// The path made absolute against the current folder.
qa::Result<std::string> caminhoAbsoluto(const std::string& caminho);
// Creates the file, or truncates it, and writes the bytes (permission bits 0644 on Linux). The
// error's text names the operation and the path, then the system's message.
qa::Error gravarArquivo(const std::string& caminho, std::string_view bytes);
// Deletes the file; a failure is ignored.
void apagarArquivo(const std::string& caminho);
// Creates or opens the key under HKEY_CURRENT_USER and sets its default value to the text. On
// Linux the browsers' manifest folders stand for the keys: the file the value names is copied
// there under the key's last name.
qa::Error gravarChave(const std::string& chave, const std::string& valor);
// Deletes the key (not its parents); a failure is ignored.
void apagarChave(const std::string& chave);

}  // namespace host
