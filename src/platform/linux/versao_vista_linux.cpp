// The highest version offered to this user, on Linux: the file quillar-assinador/maior-versao-vista
// in the user's state folder ($XDG_STATE_HOME, by default ~/.local/state). The Linux product never
// reads the publisher's version file, so nothing there calls this; it keeps the portable update code
// whole on both builds.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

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
    std::ifstream f(pasta() + "/maior-versao-vista");
    if (!f) return std::string();
    std::string versao;
    std::getline(f, versao);
    return versao;
}

qa::Error gravarMaiorVersaoVista(const std::string& versao) {
    const std::string p = pasta();
    const auto pai = p.substr(0, p.rfind('/'));
    ::mkdir(pai.c_str(), 0700);
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
        return qa::plainError("mkdir " + p + ": " + std::strerror(errno));
    }
    std::ofstream f(p + "/maior-versao-vista", std::ios::trunc);
    f << versao << "\n";
    if (!f.flush()) return qa::plainError("write " + p + "/maior-versao-vista");
    return nullptr;
}

}  // namespace host
