// The downloaded installer's code signature: Authenticode through WinVerifyTrust, with no UI and
// no revocation fetch, and the signer's public key against the publisher pinned at build time.
//
// What Wine 8's wintrust checks: the signature and the file digest (an unsigned file gives
// TRUST_E_NOSIGNATURE, a changed byte TRUST_E_BAD_DIGEST), not the chain: a correctly signed file
// passes even when its root is trusted nowhere. The pin is therefore checked here, on the signer's
// certificate that WinVerifyTrust itself read, and a build that ships must pin its publisher.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/https.hpp"
#include "host/iniciar_instalador.hpp"
#include "win/handles.hpp"
#include "win/system_dll.hpp"
#include "win/system_message.hpp"
#include "win/text.hpp"
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

#ifndef QA_EDITOR_AUTENTICODE
#define QA_EDITOR_AUTENTICODE ""
#endif

namespace host {
namespace {

using qa::win::UniqueKernelHandle;

struct ApiWintrust {
    decltype(&::WinVerifyTrust) WinVerifyTrust;
    decltype(&::WTHelperProvDataFromStateData) WTHelperProvDataFromStateData;
    decltype(&::WTHelperGetProvSignerFromChain) WTHelperGetProvSignerFromChain;
};

const ApiWintrust& wintrust() {
    static const ApiWintrust api{
        QA_BIND_SYSTEM(L"wintrust.dll", WinVerifyTrust),
        QA_BIND_SYSTEM(L"wintrust.dll", WTHelperProvDataFromStateData),
        QA_BIND_SYSTEM(L"wintrust.dll", WTHelperGetProvSignerFromChain),
    };
    return api;
}

long verificarDeVerdade(void* janela, void* acao, void* dados) {
    return wintrust().WinVerifyTrust(static_cast<HWND>(janela), static_cast<GUID*>(acao), dados);
}

rede_teste::VerificadorConfianca gVerificar = verificarDeVerdade;
std::string gEditorFixado = QA_EDITOR_AUTENTICODE;  // lower-case hex SHA-256 of the signer's SPKI

std::string textoStatus(LONG status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(status));
    return std::string(buf) + " " + qa::win::systemMessage(static_cast<DWORD>(status));
}

// The signer's certificate that the verification read; empty when there is none.
std::vector<uint8_t> certificadoDoSignatario(HANDLE estado) {
    CRYPT_PROVIDER_DATA* dados = wintrust().WTHelperProvDataFromStateData(estado);
    if (dados == nullptr) return {};
    CRYPT_PROVIDER_SGNR* signatario = wintrust().WTHelperGetProvSignerFromChain(dados, 0, FALSE, 0);
    if (signatario == nullptr || signatario->csCertChain == 0 || signatario->pasCertChain == nullptr ||
        signatario->pasCertChain[0].pCert == nullptr) {
        return {};
    }
    const CERT_CONTEXT* c = signatario->pasCertChain[0].pCert;
    return std::vector<uint8_t>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
}

}  // namespace

qa::Error conferirEditorDoInstalador(const std::string& caminho, std::span<const uint8_t> conferido) {
    const std::wstring arquivoW = qa::win::wide(caminho);
    // Held without write or delete sharing during the check: what is verified is what was compared.
    UniqueKernelHandle arquivo(
        CreateFileW(arquivoW.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!arquivo) {
        return qa::plainError("open " + caminho + ": " + qa::win::systemMessage(GetLastError()));
    }
    std::vector<uint8_t> lido;
    uint8_t bloco[65536];
    DWORD n = 0;
    while (ReadFile(arquivo.get(), bloco, sizeof bloco, &n, nullptr) && n > 0)
        lido.insert(lido.end(), bloco, bloco + n);
    if (!std::equal(lido.begin(), lido.end(), conferido.begin(), conferido.end())) {
        return qa::plainError("open " + caminho + ": o arquivo mudou depois de conferido");
    }

    WINTRUST_FILE_INFO arquivoInfo{};
    arquivoInfo.cbStruct = sizeof arquivoInfo;
    arquivoInfo.pcwszFilePath = arquivoW.c_str();
    arquivoInfo.hFile = arquivo.get();
    WINTRUST_DATA dados{};
    dados.cbStruct = sizeof dados;
    dados.dwUIChoice = WTD_UI_NONE;
    dados.fdwRevocationChecks = WTD_REVOKE_NONE;
    dados.dwUnionChoice = WTD_CHOICE_FILE;
    dados.pFile = &arquivoInfo;
    dados.dwStateAction = WTD_STATEACTION_VERIFY;
    // Never fetch anything during the check.
    dados.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID acao = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND semJanela = static_cast<HWND>(INVALID_HANDLE_VALUE);  // no UI at all
    const LONG status = gVerificar(semJanela, &acao, &dados);
    std::vector<uint8_t> signatario;
    if (status == ERROR_SUCCESS) signatario = certificadoDoSignatario(dados.hWVTStateData);
    dados.dwStateAction = WTD_STATEACTION_CLOSE;
    gVerificar(semJanela, &acao, &dados);

    if (status != ERROR_SUCCESS)
        return qa::plainError("WinVerifyTrust " + caminho + ": " + textoStatus(status));
    if (gEditorFixado.empty()) return nullptr;
    auto certificado = x509::parseCertificate(signatario);
    if (!certificado)
        return qa::plainError("WinVerifyTrust " + caminho + ": sem o certificado do signatário");
    if (crypto::hexLower(crypto::sha256((*certificado)->publicKey.spki)) != gEditorFixado) {
        return qa::plainError("WinVerifyTrust " + caminho + ": assinado por outro editor");
    }
    return nullptr;
}

namespace rede_teste {
void verificadorConfianca(VerificadorConfianca f) { gVerificar = f ? f : verificarDeVerdade; }
void editorFixado(const std::string& hexSpki) { gEditorFixado = hexSpki; }
}  // namespace rede_teste

}  // namespace host
