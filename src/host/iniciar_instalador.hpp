// What the update asks of the operating system once the installer is downloaded: a private folder
// for it, the file written there, the check of its publisher, and the detached start of that
// installer. Implemented once per target under src/platform/ (iniciar_instalador_*.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"

namespace host {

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

// Whether the installer at `caminho`, whose bytes must still be `conferido`, carries the
// publisher's code signature; null when it may start. Windows: the file is held without write or
// delete sharing while WinVerifyTrust (no UI, no revocation fetch) checks its Authenticode
// signature, and, when the build pins a publisher (QA_EDITOR_AUTENTICODE), the signer's public key
// must be the pinned one. Linux never starts a Windows installer: always an error there.
qa::Error conferirEditorDoInstalador(const std::string& caminho, std::span<const uint8_t> conferido);

}  // namespace host
