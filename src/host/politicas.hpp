// Administrators' settings: what an organisation decides for every user of a computer, read from a
// place no user can write (Windows: HKLM\Software\Policies\Quillar PDF\Assinador; Linux:
// /etc/quillar-assinador/politicas.json), and whether the running host is a machine-wide
// installation. Both decide whether the host may update itself. Read anew where they are used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Politicas {
    // Where they are read from, as the report names it.
    std::string onde;
    // Whether that key or file exists.
    bool existe = false;
    // AtualizacaoDesativada (Windows, REG_DWORD, not 0) / "atualizacao_desativada": true (Linux):
    // no update is offered or installed.
    bool atualizacaoDesativada = false;
    // Proxy (Windows, REG_SZ "host:port"): the proxy of the update's downloads; empty when not set.
    // Kept as written: a value that is not a valid proxy stops every download rather than letting it
    // bypass the proxy the administrator meant.
    std::string proxy;
    // Values that are there but cannot be used, each in Portuguese; the report lists them.
    std::vector<std::string> problemas;
};

// The administrators' settings of this computer (src/platform/*/politicas_*.cpp).
Politicas lerPoliticas();

// Whether the running executable belongs to an installation for every user of the computer, told by
// its own location (Windows: under the Program Files folder, or in the folder the machine-wide
// package recorded under HKLM; Linux: under /usr). Such a host is updated by whoever installed it.
bool instalacaoParaTodos();

// Whether the text is a proxy as "host:port": a host name, an IPv4 address or an IPv6 address in
// brackets, a colon and a port from 1 to 65535, nothing else.
bool proxyValido(std::string_view texto);

// Why the host must not update itself here, in the words the user reads; nullopt when it may.
std::optional<std::string> motivoSemAtualizacao(const Politicas& politicas, bool paraTodos);

// The lines of the diagnostic report's section on the installation and the administrators' settings.
std::vector<std::string> linhasDasPoliticas(const Politicas& politicas, bool paraTodos);

// For tests only: the product never calls these.
namespace politicas_teste {
// Linux: read the settings from this file instead of /etc/quillar-assinador/politicas.json (empty:
// that file again).
void arquivo(const std::string& caminho);
}  // namespace politicas_teste

}  // namespace host
