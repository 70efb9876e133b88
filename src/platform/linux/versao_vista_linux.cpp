// The highest version offered to this user, on Linux: the file quillar-assinador/maior-versao-vista
// in the user's state folder ($XDG_STATE_HOME, by default ~/.local/state). The Linux product never
// reads the publisher's version file, so nothing there calls this; it keeps the portable update code
// whole on both builds.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "common/files_linux.hpp"
#include "host/versao_vista.hpp"

namespace host {
namespace {

std::string pasta() {
    const char* estado = std::getenv("XDG_STATE_HOME");
    if (estado && *estado == '/') return std::string(estado) + "/quillar-assinador";
    const char* casa = std::getenv("HOME");
    return std::string(casa ? casa : "") + "/.local/state/quillar-assinador";
}

}  // namespace

qa::Result<std::string> lerMaiorVersaoVista() {
    const auto texto = qa::files::read(pasta() + "/maior-versao-vista", 4096);
    if (!texto) return std::string();
    const auto linhas = qa::files::lines(*texto);
    return linhas.empty() ? std::string() : std::string(linhas.front());
}

qa::Error gravarMaiorVersaoVista(const std::string& versao) {
    const std::string p = pasta();
    const auto pai = p.substr(0, p.rfind('/'));
    ::mkdir(pai.c_str(), 0700);
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
        return qa::plainError("mkdir " + p + ": " + std::strerror(errno));
    }
    if (!qa::files::write(p + "/maior-versao-vista", versao + "\n"))
        return qa::plainError("write " + p + "/maior-versao-vista: " + std::strerror(errno));
    return nullptr;
}

}  // namespace host
