// The certificate source, the listing and the signing actions on the Windows build, against the
// real crypt32, CryptoAPI and BCrypt of the current user's "MY" store (catalogo_wine.hpp). The
// same through the real task dialogs, answered on the display: catalogo_wintela.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certstore/windows/store.hpp"
#include "host/assinar.hpp"
#include "host/datas.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "host/texto_seguro.hpp"
#include "support/wine_chain_emulation.hpp"
#include "windows/catalogo_wine.hpp"
#include "x509/crypto.hpp"

namespace {

using namespace catalogo;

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
              "  1. \u200E\u202Aa\u202C\u200E  [0101-0101]\n  2. \u200E\u202Ab\u202C\u200E  [0202-0202]");
    EXPECT_EQ(host::nomeNaPergunta("x\u200B\u200B 1A2B\u2013\uFF13C4D", 120), "x ****\u2013****");
}

}  // namespace
