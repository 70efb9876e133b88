// Self-update: the published version file, the version comparison, and the download, digest check
// and detached start of a newer installer. The handlers themselves are declared in acoes.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"
#include "host/versao.hpp"

namespace host {

// The version file and the installers live under the publisher's site; a published installer
// address must begin with the prefix.
inline const std::string kPrefixoInstalador = "https://" + std::string(kSite) + "/downloads/";
inline const std::string kEnderecoVersoes = kPrefixoInstalador + "assinador.json";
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

// Fetches, decodes and validates the version file.
qa::Result<infoVersao> lerVersaoPublicada();

// Whether version a is strictly newer than version b, compared part by part (parts split at ".",
// a missing or non-numeric part counting as 0).
bool versaoMaior(std::string_view a, std::string_view b);

}  // namespace host
