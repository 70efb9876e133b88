// What the update asks of the operating system: an HTTPS client, a private folder for the
// downloaded installer, and the detached start of that installer. Implemented once per target
// under src/platform/.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"

namespace host {

// Total time allowed to one fetch: connecting, every redirect and the whole body.
inline constexpr std::chrono::milliseconds kTempoLimiteBaixar{300'000};

// HTTPS GET of an https:// address. Default headers, transparent gzip, the system's trusted roots,
// a proxy only when the usual proxy environment variables name one, at most ten redirects (each to
// https:// again). Only status 200 is accepted ("o site respondeu %d"); the body is read through
// limite + 1 bytes and more than `limite` bytes is "arquivo grande demais".
qa::Result<qa::Bytes> baixarHttps(const std::string& endereco, int64_t limite);

// Creates a new folder, that no one else can have made or changed, in the user's temporary folder,
// named `prefixo` followed by a random decimal number, open to the current user only. Returns its
// full path.
qa::Result<std::string> criarPastaPrivada(std::string_view prefixo);

// Creates the file `nome` in `pasta` (failing when something of that name exists), open to the
// current user only and executable by them, and writes the bytes. Returns the file's full path.
qa::Result<std::string> gravarArquivoNovo(const std::string& pasta, std::string_view nome,
                                          std::span<const uint8_t> bytes);

// Starts the program at `caminho` with the single argument "/S", detached from this process (outside
// the browser's job where allowed, window hidden, standard streams on the null device, no other
// handle inherited) and returns without waiting. Null when it was started.
// The program started is the one checked: the file is opened so that nothing can change, replace or
// delete it until the process is created (Windows: no write or delete sharing; Linux: started from
// the open descriptor), and its bytes read through that handle must equal `conferido`.
qa::Error iniciarInstaladorSilencioso(const std::string& caminho, std::span<const uint8_t> conferido);

// For tests only: the product never calls these.
namespace rede_teste {
// Replaces the total time-out of a fetch (kTempoLimiteBaixar when never called).
void tempoLimite(std::chrono::milliseconds t);
// Linux: trust the roots in this PEM file in place of the system's (empty: the system's again).
// On Windows the tests add their root to the user's store instead.
void autoridades(const std::string& arquivoPem);
// Linux only (defined with the libcurl fetch): libcurl's answer to the options that restrict a
// fetch to https becomes "unknown option", as from a libcurl older than those options (false:
// libcurl answers again).
void recusarOpcoesDeProtocolo(bool recusar);
}  // namespace rede_teste

}  // namespace host
