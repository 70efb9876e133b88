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

// Chrome and Edge start the host with the calling extension's origin ("chrome-extension://ID/") as
// the first argument; Firefox with exactly two, the manifest's path and the add-on's id (one of the
// publisher's add-ons makes `extensaoFirefox`, any other `navegador`). Anything else is the desktop
// application or a person.
Chamador chamadorDe(const std::vector<std::string>& args);

// Runs the process for the arguments after the program path and returns its exit status.
int principal(const std::vector<std::string>& args);

}  // namespace host
