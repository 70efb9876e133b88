// The WinHTTP fetch under Wine against the local HTTPS server that tests/windows/baixar_wine.sh
// starts and names in QA_HTTPS_PORTA, QA_HTTPS_PORTA2, QA_HTTPS_ESTRANHA and QA_HTTPS_CA: the HTTPS
// client's contract (support/baixar_contrato.hpp), then what only WinHTTP does.
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/utf.hpp"
#include "host/https.hpp"
#include "support/baixar_contrato.hpp"
#include "x509/crypto.hpp"

namespace {

std::wstring largo(std::string_view s) {
    const std::u16string u = qa::utf::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::wstring variavel(const wchar_t* nome) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(nome, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

int numero(const wchar_t* nome) { return static_cast<int>(std::wcstol(variavel(nome).c_str(), nullptr, 10)); }

std::string lerArquivo(const std::wstring& p) {
    HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string r;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) r.append(buf, n);
    CloseHandle(f);
    return r;
}

// The server's CA goes into the current user's root store of the (throw-away) Wine prefix, once.
// Empty when that was done; otherwise why it was not.
std::string confiarNoServidor() {
    static const std::string resultado = []() -> std::string {
        if (numero(L"QA_HTTPS_PORTA") <= 0) return "no test server: tests/windows/baixar_wine.sh runs these";
        const std::string pem = lerArquivo(variavel(L"QA_HTTPS_CA"));
        std::string b64;
        for (size_t p = 0; p < pem.size();) {
            size_t q = pem.find('\n', p);
            if (q == std::string::npos) q = pem.size();
            std::string linha = pem.substr(p, q - p);
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            if (!linha.starts_with("-----")) b64 += linha;
            p = q + 1;
        }
        auto der = crypto::b64Decode(b64);
        if (!der || der->empty()) return "the test CA (QA_HTTPS_CA) could not be read";
        HCERTSTORE raiz =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        const bool posto =
            raiz != nullptr && CertAddEncodedCertificateToStore(raiz, X509_ASN_ENCODING, der->data(),
                                                                static_cast<DWORD>(der->size()),
                                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (raiz != nullptr) CertCloseStore(raiz, 0);
        return posto ? "" : "the test CA could not be added to the root store";
    }();
    return resultado;
}

class LadoWinHttp final : public contratobaixar::Lado {
public:
    int porta() const override { return numero(L"QA_HTTPS_PORTA"); }
    int porta2() const override { return numero(L"QA_HTTPS_PORTA2"); }
    int estranha() const override { return numero(L"QA_HTTPS_ESTRANHA"); }
    void ambiente(const char* nome, const char* valor) override {
        SetEnvironmentVariableW(largo(nome).c_str(), valor ? largo(valor).c_str() : nullptr);
    }
    // Windows' own WinHTTP offers gzip; Wine's offers nothing.
    bool ofereceGzip() const override {
        return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    }
    std::string tempoEsgotado() const override { return "tempo esgotado"; }
};

class BaixarContrato : public ::testing::TestWithParam<contratobaixar::Caso> {
protected:
    void SetUp() override {
        const std::string falta = confiarNoServidor();
        ASSERT_TRUE(falta.empty()) << falta;
    }
    LadoWinHttp lado_;
};

TEST_P(BaixarContrato, Cumpre) { GetParam().rodar(lado_); }

INSTANTIATE_TEST_SUITE_P(WinHttp, BaixarContrato, ::testing::ValuesIn(contratobaixar::kCasos),
                         contratobaixar::nomeDoCaso);

// WinHTTP takes an http proxy only: any other scheme is refused by name rather than ignored.
TEST(BaixarWin, ProxyDeOutroEsquemaRecusado) {
    const std::string falta = confiarNoServidor();
    ASSERT_TRUE(falta.empty()) << falta;
    LadoWinHttp lado;
    lado.ambiente("HTTPS_PROXY", "socks5://127.0.0.1:1");
    auto r = host::baixarHttps(contratobaixar::url(lado, "/ok"), 1000);
    lado.ambiente("HTTPS_PROXY", nullptr);
    EXPECT_EQ(contratobaixar::erro(r), "proxy não suportado: socks5://127.0.0.1:1");
}

}  // namespace
