// Self-update: the published version file, the version comparison, and the download, digest check
// and detached start of a newer installer. The handlers themselves are declared in acoes.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"
#include "host/loja.hpp"
#include "host/protocolo.hpp"
#include "host/versao_vista.hpp"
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

// The published version record. `Expira` is the end of the file's validity ("expira", RFC 3339 in
// UTC, as seconds since 1970); nullopt when the file has none.
struct infoVersao {
    std::string Versao;
    std::string URL;
    std::string SHA256;
    int64_t Tamanho = 0;
    std::optional<int64_t> Expira;
};

// A version file that verified but may not be used: expired, without an expiry, or offering less
// than a signed file this user was already offered. Its text is the Portuguese detail that the
// "sem_conexao" answer gives.
class ErroDeVersoes final : public qa::ErrorValue {
public:
    explicit ErroDeVersoes(std::string mensagem) : mensagem_(std::move(mensagem)) {}
    std::string text() const override { return mensagem_; }

private:
    std::string mensagem_;
};

// The highest version this user was offered in a signed, unexpired version file, kept between runs
// so that an older signed file served again (with its own older installer) is refused. Reading gives
// "" when nothing is recorded. Replaceable: set at start to the platform's record (Windows: the
// value "MaiorVersaoVista" of HKCU\Software\Quillar PDF\Quillar Assinador; Linux, where nothing
// reads the version file, a file in the user's state folder).
using LeitorVersaoVista = qa::Result<std::string> (*)();
using GravadorVersaoVista = qa::Error (*)(const std::string& versao);
extern LeitorVersaoVista lerVersaoVista;
extern GravadorVersaoVista gravarVersaoVista;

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
// of at most 5 digits). Then its freshness: a file without "expira", or whose "expira" has passed
// (at `agora`, seconds since 1970), or whose "versao" is lower than the highest one recorded for
// this user is refused with an ErroDeVersoes; otherwise a higher "versao" is recorded.
qa::Result<infoVersao> lerVersaoPublicada(int64_t agora);
qa::Result<infoVersao> lerVersaoPublicada();
// The decoding and validation of the version file's bytes alone, once their signature is checked
// ("expira", when present, must be a valid RFC 3339 UTC time; its absence is judged by the caller).
qa::Result<infoVersao> lerArquivoVersoes(std::span<const uint8_t> arquivo);

// The update through the publisher's site, behind the handlers of the Windows product: the check
// of "verificar_atualizacao" and the whole round of "atualizar".
Resultado verificarNoSite();
Resultado atualizarPeloSite(Loja& loja, uint64_t janela);

// Whether version a is strictly newer than version b, compared part by part (parts split at ".",
// a missing or non-numeric part counting as 0).
bool versaoMaior(std::string_view a, std::string_view b);

}  // namespace host
