// The diagnostic report on Linux: printed on standard output.
#include <sys/stat.h>

#include "host/diagnostico.hpp"
#include "host/plataforma.hpp"

namespace host {

std::string nomeDoSistema() { return "Linux"; }

// Same file means same device and inode, so a hard link or a symbolic link to the executable also
// matches; nullopt only when `caminho` itself cannot be examined.
std::optional<bool> mesmoArquivo(const std::string& caminho, const std::string& executavel) {
    struct stat a {
    }, b{};
    if (::stat(caminho.c_str(), &a) != 0) return std::nullopt;
    if (::stat(executavel.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The flag is ignored here; the result is 0 when standard output takes the text, 1 otherwise.
int entregarDiagnostico(const std::string& texto, bool) {
    return saidaPadrao()->escrever(texto.data(), texto.size()) ? 0 : 1;
}

}  // namespace host
