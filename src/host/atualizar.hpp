// Self-update: the published version file, the version comparison, and the download, digest check
// and detached start of a newer installer. The handlers themselves are declared in acoes.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"
#include "host/loja.hpp"
#include "host/protocolo.hpp"
#include "host/versao.hpp"

namespace host {

// The version file and the installers live under the publisher's site; a published installer
// address must begin with the prefix.
inline const std::string kPrefixoInstalador = "https://" + std::string(kSite) + "/downloads/";
inline const std::string kEnderecoVersoes = kPrefixoInstalador + "assinador.json";
inline const std::string kEnderecoAssinatura = kEnderecoVersoes + ".sig";
inline constexpr int64_t kLimiteVersoes = 65536;
// The same for every download; the published size is only shown to the user.
inline constexpr int64_t kLimiteInstalador = 52428800;

inline constexpr std::string_view kPrefixoPastaInstalador = "quillar-assinador-";
inline constexpr std::string_view kNomeInstalador = "Quillar-Assinador-Instalador.exe";

// The published version record.
struct infoVersao {
    std::string Versao;
    std::string URL;
    std::string SHA256;
    int64_t Tamanho = 0;
};

// Fetches an https:// address and returns the whole body, at most `limite` bytes. Replaceable:
// set at start to the platform's HTTPS client; the update code reaches the network only through it.
using Baixador = qa::Result<qa::Bytes> (*)(const std::string& endereco, int64_t limite);
extern Baixador baixar;

// Starts the downloaded installer, whose bytes must still be `conferido` (those whose digest was
// checked), and returns without waiting; null when it was started.
// Replaceable: set at start to iniciarInstaladorSilencioso.
using Iniciador = qa::Error (*)(const std::string& caminho, std::span<const uint8_t> conferido);
extern Iniciador iniciarInstalador;

// After the installer is written and before it is started: whether it carries the publisher's
// code signature (Windows: Authenticode through WinVerifyTrust, and the signer pinned at build time
// when the build pins one). The file is held so that it cannot change during the check, and its
// bytes must still be `conferido`. Null when it may start. Replaceable: set at start to
// conferirEditorDoInstalador.
using Conferidor = qa::Error (*)(const std::string& caminho, std::span<const uint8_t> conferido);
extern Conferidor conferirInstalador;

// Fetches the version file and its signature (the file's address + ".sig"), verifies the signature
// with the release key, then decodes and validates the file, its "versao" strictly (three numbers
// of at most 5 digits).
qa::Result<infoVersao> lerVersaoPublicada();
// The decoding and validation of the version file's bytes alone, once their signature is checked.
qa::Result<infoVersao> lerArquivoVersoes(std::span<const uint8_t> arquivo);

// The update through the publisher's site, behind the handlers of the Windows product: the check
// of "verificar_atualizacao" and the whole round of "atualizar".
Resultado verificarNoSite();
Resultado atualizarPeloSite(Loja& loja, uint64_t janela);

// Whether version a is strictly newer than version b, compared part by part (parts split at ".",
// a missing or non-numeric part counting as 0).
bool versaoMaior(std::string_view a, std::string_view b);

}  // namespace host
