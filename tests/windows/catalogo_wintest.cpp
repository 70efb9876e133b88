// The certificate source, the listing and the signing actions on the Windows build, against the
// real crypt32, CryptoAPI and BCrypt of the current user's "MY" store (under Wine: with only
// CertFindChainInStore emulated, see wine_chain_emulation.hpp). The certificates and the key are
// the fixtures of tests/fixtures/certstore, put into the store under containers of our own.
//
// CatalogoDialogo runs only when tests/e2e/assinatura_run.sh wine starts it with QA_CATALOGO_DIALOGO=1
// and answers its task dialogs with xdotool; everything else runs in every Windows test run.
#include <windows.h>

#include <wincrypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/fluxos.hpp"
#include "host/assinar.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "wine_chain_emulation.hpp"
#include "x509/crypto.hpp"

namespace {

using qa::Bytes;

const wchar_t kAes[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
const wchar_t kLegado[] = L"Microsoft Enhanced Cryptographic Provider v1.0";

Bytes fixture(const std::string& nome) {
    std::string pasta = __FILE__;
    pasta = pasta.substr(0, pasta.find_last_of("/\\"));
    std::ifstream in("Z:" + pasta + "/../fixtures/certstore/" + nome, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << nome;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool sobWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void importarChave(const wchar_t* recipiente, const wchar_t* provedor, DWORD tipo, const Bytes& blob) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, recipiente, provedor, tipo, 0)) {
        ASSERT_TRUE(CryptAcquireContextW(&prov, recipiente, provedor, tipo, CRYPT_NEWKEYSET))
            << GetLastError();
    }
    HCRYPTKEY k = 0;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &k))
        << GetLastError();
    CryptDestroyKey(k);
    CryptReleaseContext(prov, 0);
}

// Adds a certificate to "MY", with its key's container when given; the store is closed at once,
// since only then does Wine keep the addition.
void adicionar(const Bytes& der, const wchar_t* recipiente, const wchar_t* provedor, DWORD tipo) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(s, nullptr) << GetLastError();
    PCCERT_CONTEXT ctx = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &ctx))
        << GetLastError();
    if (recipiente) {
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = const_cast<wchar_t*>(recipiente);
        info.pwszProvName = const_cast<wchar_t*>(provedor);
        info.dwProvType = tipo;
        info.dwKeySpec = AT_KEYEXCHANGE;  // the blob's algorithm is CALG_RSA_KEYX
        EXPECT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            << GetLastError();
    }
    CertFreeCertificateContext(ctx);
    CertCloseStore(s, 0);
}

std::string id(const std::string& fixtureNome) {
    const Bytes der = fixture(fixtureNome);
    return crypto::hexUpper(crypto::sha1(der));
}

std::string pedidoAssinar(const std::string& certId, const Bytes& resumo) {
    return R"({"acao":"assinar","origem":"app://quillar-pdf-desktop","dados":{"id":")" + certId +
           R"(","hash_b64":")" + crypto::b64(resumo) + R"(","documento":"contrato de locação.pdf"}})";
}

std::string pedidoLote(const std::string& certId, const std::vector<Bytes>& resumos) {
    std::string itens;
    for (size_t i = 0; i < resumos.size(); ++i) {
        itens += std::string(i ? "," : "") + R"({"hash_b64":")" + crypto::b64(resumos[i]) +
                 R"(","documento":"doc)" + std::to_string(i + 1) + R"(.pdf"})";
    }
    return R"({"acao":"assinar_lote","origem":"https://quillarpdf.com.br","dados":{"id":")" + certId +
           R"(","itens":[)" + itens + "]}}";
}

std::vector<Bytes> resumos(size_t n) {
    std::vector<Bytes> r;
    for (size_t i = 0; i < n; ++i) r.push_back(Bytes(32, static_cast<uint8_t>(0x40 + i)));
    return r;
}

bool confere(const Bytes& certDer, const Bytes& resumo, const std::string& assinaturaB64) {
    auto cert = x509::parseCertificate(certDer);
    auto sig = crypto::b64Decode(assinaturaB64);
    return cert && sig &&
           crypto::verifyRsaSha256((*cert)->publicKey.modulus, (*cert)->publicKey.exponent, resumo, *sig);
}

const json::Valor* item(const json::Valor& lista, const std::string& certId) {
    for (const auto& i : lista.itens) {
        if (const json::Valor* v = i.membro("id"); v && v->texto == certId) return &i;
    }
    return nullptr;
}

class CatalogoWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const Bytes blob = fixture("leaf.msblob");
        importarChave(L"qa-catalogo-aes", kAes, PROV_RSA_AES, blob);
        importarChave(L"qa-catalogo-legado", kLegado, PROV_RSA_FULL, blob);
        adicionar(fixture("ca.der"), nullptr, nullptr, 0);
        adicionar(fixture("leaf1.der"), L"qa-catalogo-aes", kAes, PROV_RSA_AES);
        adicionar(fixture("leaf2.der"), L"qa-catalogo-legado", kLegado, PROV_RSA_FULL);
    }
};

// Questions answered by the test: every question asked is recorded.
struct Respostas {
    bool aceitar = true;
    std::vector<host::Pergunta> perguntas;
    host::Dialogos dialogos() {
        return {[this](uint64_t, const host::Pergunta& p, host::Padrao) {
                    perguntas.push_back(p);
                    return std::optional<bool>(aceitar);
                },
                [](uint64_t, const std::string&, const std::string&, host::Padrao) {
                    ADD_FAILURE() << "no plain question expected";
                    return false;
                }};
    }
};

TEST_F(CatalogoWine, ListaAssinaEVerificaComALojaReal) {
    winechain::Installed emulacao;
    {
        Respostas respostas;
        host::lojaCertstore loja(certstore::Open, respostas.dialogos());

        const host::Resultado lista =
            host::processar(R"({"acao":"listar","origem":"app://quillar-pdf-desktop"})", loja, 0);
        ASSERT_TRUE(lista.ok) << lista.erro;
        const json::Valor& certs = *lista.dados->membro("certificados");
        const json::Valor* aes = item(certs, id("leaf1.der"));
        ASSERT_NE(aes, nullptr) << json::escrever(*lista.dados);
        EXPECT_EQ(aes->membro("nome")->texto, "Titular AES");
        EXPECT_EQ(aes->membro("tipo")->texto, "A1");
        EXPECT_EQ(aes->membro("provedor")->texto, "Microsoft Enhanced RSA and AES Cryptographic Provider");
        EXPECT_FALSE(aes->membro("icp_brasil")->booleano);
        ASSERT_EQ(aes->membro("cadeia_b64")->itens.size(), 1u);
        EXPECT_EQ(aes->membro("cadeia_b64")->itens[0].texto, crypto::b64(fixture("ca.der")));
        EXPECT_EQ(item(certs, id("ca.der")), nullptr);  // no key, and a CA

        // One signature, verified by BCrypt against the listed certificate.
        const Bytes r(32, 0x1A);
        const host::Resultado um = host::processar(pedidoAssinar(id("leaf1.der"), r), loja, 0);
        ASSERT_TRUE(um.ok) << um.erro;
        EXPECT_TRUE(confere(fixture("leaf1.der"), r, um.dados->membro("assinatura_b64")->texto));
        ASSERT_EQ(respostas.perguntas.size(), 1u);
        EXPECT_EQ(respostas.perguntas[0].Destaque, "Código de conferência: 1A1A-1A1A");

        // A batch of three through AssinarVarios: one key acquisition, three signatures.
        const auto rs = resumos(3);
        const host::Resultado lote = host::processar(pedidoLote(id("leaf1.der"), rs), loja, 0);
        ASSERT_TRUE(lote.ok) << lote.erro;
        const auto& assinaturas = lote.dados->membro("assinaturas_b64")->itens;
        ASSERT_EQ(assinaturas.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(confere(fixture("leaf1.der"), rs[i], assinaturas[i].texto)) << i;

        // A first-generation CryptoAPI provider cannot hash SHA-256: the generic failure, with
        // the error's text.
        const host::Resultado legado = host::processar(pedidoAssinar(id("leaf2.der"), r), loja, 0);
        EXPECT_FALSE(legado.ok);
        EXPECT_EQ(legado.codigo, "assinatura");
        EXPECT_EQ(legado.erro.rfind("O certificado não assinou: ", 0), 0u) << legado.erro;

        // Refused: nothing signed.
        respostas.aceitar = false;
        const host::Resultado recusa = host::processar(pedidoAssinar(id("leaf1.der"), r), loja, 0);
        EXPECT_EQ(recusa.codigo, "recusado");
        EXPECT_FALSE(recusa.dados);
    }
    EXPECT_TRUE(winechain::liveChains().empty()) << "chain contexts left unreleased";
}

// Under Wine the real chain search is a stub that finds nothing: the listing is empty, not a failure.
TEST_F(CatalogoWine, SemEmulacaoAListaFicaVazia) {
    if (!sobWine()) GTEST_SKIP() << "only Wine's chain search finds nothing";
    host::lojaCertstore loja(certstore::Open, Respostas{}.dialogos());
    const host::Resultado r = host::listar(loja);
    EXPECT_EQ(json::escrever(host::resposta(r)), R"({"ok":true,"dados":{"certificados":[]}})");
}

// The portable pieces whose output could differ with the Windows C runtime.
TEST(CatalogoPortavel, TextosEDatas) {
    EXPECT_EQ(host::dataHoraUTC(1830297599), "2027-12-31T23:59:59Z");
    EXPECT_EQ(host::dataUTC(253402300799), "9999-12-31");
    EXPECT_EQ(host::textoSeguro("abcd\xC3\xA9", 5), "abcd\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(host::textoSeguro(" \t\r\n", 10), "(sem nome)");
    EXPECT_EQ(host::minusculas("\xC3\x81LVARO \xC3\x87"), "\xC3\xA1lvaro \xC3\xA7");
    EXPECT_EQ(host::CodigoConferencia(Bytes{0xde, 0xad, 0xbe, 0xef}), "DEAD-BEEF");
    EXPECT_EQ(host::listaDocumentos({{"", "a"}, {"", "b"}}, {Bytes(32, 1), Bytes(32, 2)}),
              "  1. \u2068a\u2069  [0101-0101]\n  2. \u2068b\u2069  [0202-0202]");
}

// ---------------------------------------------------------------- the real task dialog

class FluxoHandle final : public host::Fluxo {
public:
    explicit FluxoHandle(HANDLE h) : h_(h) {}
    ~FluxoHandle() override { CloseHandle(h_); }
    long ler(void* destino, size_t n) override {
        DWORD lidos = 0;
        if (!ReadFile(h_, destino, static_cast<DWORD>(n), &lidos, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return static_cast<long>(lidos);
    }
    bool escrever(const void* origem, size_t n) override {
        DWORD escritos = 0;
        return WriteFile(h_, origem, static_cast<DWORD>(n), &escritos, nullptr) && escritos == n;
    }

private:
    HANDLE h_;
};

// The request loop over real pipes, the source of host mode with its real dialogs: a listing, a
// signature and a batch, each question answered on the task dialog by the script with Return.
TEST_F(CatalogoWine, DialogoRespondidoPeloTeclado) {
    const char* modo = std::getenv("QA_CATALOGO_DIALOGO");
    if (!modo || std::string(modo) != "1") GTEST_SKIP() << "run by tests/e2e/assinatura_run.sh wine";
    ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
    winechain::Installed emulacao;

    HANDLE inLer, inEscrever, outLer, outEscrever;
    ASSERT_TRUE(CreatePipe(&inLer, &inEscrever, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&outLer, &outEscrever, nullptr, 0));
    const Bytes r(32, 0x5C);
    const auto rs = resumos(2);
    const std::string entrada = teste::quadro(R"({"acao":"listar","origem":"app://quillar-pdf-desktop"})") +
                                teste::quadro(pedidoAssinar(id("leaf1.der"), r)) +
                                teste::quadro(pedidoLote(id("leaf1.der"), rs));
    std::thread escritor([&] {
        FluxoHandle f(inEscrever);
        (void)f.escrever(entrada.data(), entrada.size());
    });
    std::string saida;
    std::thread leitor([&] {
        FluxoHandle f(outLer);
        char buf[65536];
        for (long n; (n = f.ler(buf, sizeof buf)) > 0;) saida.append(buf, static_cast<size_t>(n));
    });
    {
        FluxoHandle leitura(inLer), escrita(outEscrever);
        auto loja = host::novaLoja();
        host::atender(leitura, escrita, *loja, 0);
    }
    escritor.join();
    leitor.join();

    teste::FluxoMemoria respostas(saida);
    std::vector<json::Valor> lidas;
    while (auto corpo = host::lerMensagem(respostas)) lidas.push_back(*json::ler(*corpo));
    ASSERT_EQ(lidas.size(), 3u);
    EXPECT_NE(item(*lidas[0].membro("dados")->membro("certificados"), id("leaf1.der")), nullptr);
    ASSERT_TRUE(lidas[1].membro("ok")->booleano) << json::escrever(lidas[1]);
    EXPECT_TRUE(confere(fixture("leaf1.der"), r, lidas[1].membro("dados")->membro("assinatura_b64")->texto));
    ASSERT_TRUE(lidas[2].membro("ok")->booleano) << json::escrever(lidas[2]);
    const auto& lote = lidas[2].membro("dados")->membro("assinaturas_b64")->itens;
    ASSERT_EQ(lote.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(confere(fixture("leaf1.der"), rs[i], lote[i].texto)) << i;
}

}  // namespace
