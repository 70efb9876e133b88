// A host for the update test under Wine: the real request loop, the real installer start and the
// real exit, with the network replaced. The "site" publishes version 9.9.9 whose installer is the
// file named by QA_INSTALADOR_EXE (its version record says 9.9.9), the version file is signed with
// the build's throwaway release key, and the certificate source answers yes to every question. The
// installer's code signature is not asked for here (atualizar_wintest.cpp checks that on its own).
// Ends with status 0 through the answer that starts the installer, or 3 if the loop ever returns.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/versoes_teste.hpp"
#include "host/atualizar.hpp"
#include "json/json.hpp"
#include "host/plataforma.hpp"
#include "host/protocolo.hpp"
#include "x509/crypto.hpp"

namespace {

qa::Bytes gInstalador;
std::string gVersoes;
std::string gAssinatura;
const std::string kUrl = host::kPrefixoInstalador + "Quillar-Assinador-9.9.9.exe";

qa::Result<qa::Bytes> baixarDoTeste(const std::string& endereco, int64_t limite) {
    if (endereco == host::kEnderecoVersoes && limite == host::kLimiteVersoes) {
        return qa::Bytes(gVersoes.begin(), gVersoes.end());
    }
    if (endereco == host::kEnderecoAssinatura) return qa::Bytes(gAssinatura.begin(), gAssinatura.end());
    if (endereco == kUrl && limite == host::kLimiteInstalador) return gInstalador;
    return qa::fail(qa::plainError("endereço inesperado: " + endereco));
}

class LojaQueAceita final : public host::Loja {
public:
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        return qa::fail(qa::plainError("inesperado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override { return true; }
    qa::Result<std::vector<host::Certificado>> Listar() override { return std::vector<host::Certificado>{}; }
};

}  // namespace

int main() {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(L"QA_INSTALADOR_EXE", buf, 4096);
    if (n == 0 || n >= 4096) return 2;
    std::ifstream f(std::filesystem::path(std::wstring(buf, n)), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string conteudo = s.str();
    if (conteudo.empty()) return 2;
    gInstalador.assign(conteudo.begin(), conteudo.end());

    json::Valor v = json::Valor::objeto();
    v.com("versao", json::Valor::deTexto("9.9.9"));
    v.com("url", json::Valor::deTexto(kUrl));
    v.com("sha256", json::Valor::deTexto(crypto::hexLower(crypto::sha256(gInstalador))));
    v.com("tamanho", json::Valor::deInteiro(static_cast<int64_t>(gInstalador.size())));
    v.com("expira", json::Valor::deTexto("2099-12-31T23:59:59Z"));
    gVersoes = json::escrever(v);
    gAssinatura = teste::arquivoAssinatura(gVersoes);
    host::baixar = baixarDoTeste;
    host::conferirInstalador = [](const std::string&, std::span<const uint8_t>) -> qa::Error {
        return nullptr;
    };

    // The installer inherits the environment: this is how it finds the host to outlive.
    SetEnvironmentVariableW(L"QA_PID_HOSPEDEIRO", std::to_wstring(GetCurrentProcessId()).c_str());

    LojaQueAceita loja;
    auto entrada = host::entradaPadrao();
    auto saida = host::saidaPadrao();
    host::atender(*entrada, *saida, loja, 0);
    return 3;
}
