// Start of the process: the command table and host mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/protocolo.hpp"

namespace host {

// Reads an unsigned 64-bit number by the rules of a formatted scan: leading white space, a base
// prefix (0x, 0b, 0o, or a leading 0 for octal), digits with single underscores between them;
// the text after the number is ignored. nullopt when no number can be read.
std::optional<uint64_t> lerNumeroJanela(std::string_view texto);
// The parent window from the launch arguments: the last "--parent-window=" counts, 0 when it is
// absent or unreadable.
uint64_t janelaPai(const std::vector<std::string>& args);

// Who started the process, by the exact shape of the arguments:
// - the desktop application: no argument, or exactly one, "--parent-window=N" (the window that owns
//   the dialogs);
// - Chrome or Edge: the calling extension's origin, "chrome-extension://ID/" with a valid extension id
//   (32 letters a to p), alone or followed by exactly one "--parent-window=N" (Windows);
// - Firefox: exactly two, the manifest's path and a valid add-on id;
// - anything else is of unknown shape (`Partida::desconhecida`): neither the desktop application
//   nor an extension, so it is served only on behalf of the publisher's sites.
Chamador chamadorDe(const std::vector<std::string>& args);

// Runs the process for the arguments after the program path and returns its exit status.
int principal(const std::vector<std::string>& args);

}  // namespace host
