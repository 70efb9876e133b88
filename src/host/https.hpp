// The update's HTTPS client. Implemented once per target under src/platform/ (https_*.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/erro.hpp"

namespace host {

// Total time allowed to one fetch: connecting, every redirect and the whole body.
inline constexpr std::chrono::milliseconds kTempoLimiteBaixar{300'000};

// HTTPS GET of an https:// address. Default headers, transparent gzip, the system's trusted roots,
// a proxy (Linux: only when the usual proxy environment variables name one; Windows: the
// administrators' Proxy setting, else HTTPS_PROXY, else the system's proxy settings), at most ten redirects (each to
// https:// again). Only status 200 is accepted ("o site respondeu %d"); the body is read through
// limite + 1 bytes and more than `limite` bytes is "arquivo grande demais".
qa::Result<qa::Bytes> baixarHttps(const std::string& endereco, int64_t limite);

// For tests only: the product never calls these.
namespace rede_teste {
// Replaces the total time-out of a fetch (kTempoLimiteBaixar when never called).
void tempoLimite(std::chrono::milliseconds t);
// Linux: trust the roots in this PEM file in place of the system's (empty: the system's again).
// On Windows the tests add their root to the user's store instead.
void autoridades(const std::string& arquivoPem);
// Windows only (defined with the Authenticode check): the trust verification called in place of
// WinVerifyTrust (null: the real one again), so that the tests can give the answers Wine's wintrust
// never gives (an untrusted root, a revoked certificate); and the pinned publisher, as the lower-case
// hex SHA-256 of the signer's SubjectPublicKeyInfo (empty: no pin).
// Its arguments are WinVerifyTrust's (HWND, GUID*, WINTRUST_DATA*).
using VerificadorConfianca = long (*)(void* janela, void* acao, void* dados);
void verificadorConfianca(VerificadorConfianca f);
void editorFixado(const std::string& hexSpki);
// Linux only (defined with the libcurl fetch): libcurl's answer to the options that restrict a
// fetch to https becomes "unknown option", as from a libcurl older than those options (false:
// libcurl answers again).
void recusarOpcoesDeProtocolo(bool recusar);
}  // namespace rede_teste

}  // namespace host
