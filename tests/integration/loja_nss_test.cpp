// The Linux certificate source over NSS, in process, over the test process's one NSS database
// (token_de_teste.hpp): our own PKCS#11 module in front of SoftHSM2 tokens, scripted to fail as
// real tokens do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/certificados_fixtures.hpp"
#include "support/token_de_teste.hpp"
#include "certstore/nss/nss_store.hpp"
#include "host/assinar.hpp"
#include "host/listar.hpp"
#include "host/loja_linux.hpp"
#include "host/loja_certstore.hpp"
#include "x509/crypto.hpp"

namespace {

using tokenteste::kPin;
using tokenteste::kTeclado;
using tokenteste::kToken;

class LojaNss : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto& a = tokenteste::ambiente();
        titular_ = &a.titular;
        doTeclado_ = &a.doTeclado;
        roteiro("normal");
    }

    static void roteiro(const std::string& estado, const std::string& extra = "") {
        tokenteste::roteiro(estado, extra);
    }

    // A source over the test database; the dialog's answer and how often it was asked are the
    // test's.
    std::unique_ptr<host::lojaCertstore> loja(std::optional<std::string> resposta) {
        const certstore::nss::Options o =
            tokenteste::opcoes([this, resposta](const std::string& token) -> std::optional<certstore::nss::Pin> {
                perguntas_.push_back(token);
                if (!resposta) return std::nullopt;
                return certstore::nss::Pin(*resposta);
            });
        return std::make_unique<host::lojaCertstore>([o] { return certstore::nss::Open(o); }, host::Dialogos{});
    }

    // The listed certificate, found by its DER bytes (the first token's by default).
    static host::Certificado doToken(host::lojaCertstore& l, const certificados::Emitido* qual = nullptr) {
        auto lista = l.Listar();
        EXPECT_TRUE(lista) << (lista ? "" : lista.error()->text());
        if (lista) {
            for (auto& c : *lista) {
                if (c.Cert && c.Cert->der == (qual ? qual : titular_)->der) return c;
            }
        }
        ADD_FAILURE() << "the token's certificate was not listed";
        return {};
    }

    static bool confere(const host::Certificado& c, const qa::Bytes& resumo, const qa::Bytes& assinatura) {
        return crypto::verifyRsaSha256(c.Cert->publicKey.modulus, c.Cert->publicKey.exponent, resumo, assinatura);
    }

    static qa::Bytes resumo(uint8_t n) {
        const auto r = crypto::sha256(qa::Bytes(10, n));
        return qa::Bytes(r.begin(), r.end());
    }

    std::vector<std::string> perguntas_;
    static const certificados::Emitido* titular_;
    static const certificados::Emitido* doTeclado_;
};

const certificados::Emitido* LojaNss::titular_ = nullptr;
const certificados::Emitido* LojaNss::doTeclado_ = nullptr;

TEST_F(LojaNss, ListaOTokenComoA3ComONomeDoToken) {
    roteiro("normal");
    auto l = loja(kPin);
    const host::Certificado c = doToken(*l);
    ASSERT_TRUE(c.Cert);
    EXPECT_EQ(c.Provedor, kToken);
    EXPECT_EQ(c.Tipo, "A3");
    const json::Valor item = host::itemLista(c);
    EXPECT_EQ(item.membro("tipo")->texto, "A3");
    EXPECT_EQ(item.membro("provedor")->texto, kToken);
    // Listing never logs in.
    EXPECT_TRUE(perguntas_.empty());
}

// One PIN for a whole batch, and every signature verifies with the certificate's key.
TEST_F(LojaNss, UmLoteComUmSoPin) {
    roteiro("normal");
    auto l = loja(kPin);
    const host::Certificado c = doToken(*l);
    ASSERT_TRUE(c.Cert);
    const std::vector<qa::Bytes> resumos = {resumo(1), resumo(2), resumo(3)};
    auto r = l->AssinarVarios(c, resumos);
    ASSERT_TRUE(r) << r.error()->text();
    ASSERT_EQ(r->size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(confere(c, resumos[i], (*r)[i])) << i;
    EXPECT_EQ(perguntas_, std::vector<std::string>{kToken});
}

// A token with a PIN pad logs in on the pad: no dialog.
TEST_F(LojaNss, TokenComTecladoProprioNaoAbreODialogo) {
    roteiro("normal");
    auto l = loja(std::nullopt);
    const host::Certificado c = doToken(*l, doTeclado_);
    ASSERT_TRUE(c.Cert);
    auto r = l->Assinar(c, resumo(4));
    ASSERT_TRUE(r) << r.error()->text();
    EXPECT_TRUE(confere(c, resumo(4), *r));
    EXPECT_EQ(c.Provedor, kTeclado);
    EXPECT_TRUE(perguntas_.empty());
}

// Each failure a token gives reaches the host as its answer code, and the PIN dialog comes up only
// where a PIN is wanted. The token that stops answering is given time to give up before the next
// case.
TEST_F(LojaNss, FalhasDoTokenViramOsCodigosDoHost) {
    struct Caso {
        const char* nome;
        const char* estadoAoListar;
        const char* estadoAoAssinar;
        std::optional<std::string> pin;
        const char* codigo;
        size_t perguntas;  // how often the PIN dialog came up
    };
    const Caso casos[] = {
        {"PIN errado", "normal", "normal", std::string("9999"), "pin_incorreto", 1},
        {"PIN cancelado", "normal", "normal", std::nullopt, "recusado", 1},
        {"PIN bloqueado", "normal", "pin_bloqueado", std::string(kPin), "pin_bloqueado", 0},
        {"token mudo", "normal", "mudo", std::string(kPin), "tempo", 1},
        {"token retirado depois da lista", "normal", "removido", std::string(kPin), "token_ausente", 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        roteiro(caso.estadoAoListar);
        auto l = loja(caso.pin);
        const host::Certificado c = doToken(*l);
        ASSERT_TRUE(c.Cert);
        roteiro(caso.estadoAoAssinar, "mudo_s=4\n");
        // NSS takes a second before it asks a removable slot again whether its token is there.
        if (std::string(caso.estadoAoAssinar) == "removido") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto r = l->Assinar(c, resumo(5));
        ASSERT_FALSE(r);
        EXPECT_EQ(host::erroDeAssinatura(r.error()).codigo, caso.codigo) << r.error()->text();
        EXPECT_EQ(perguntas_.size(), caso.perguntas);
        perguntas_.clear();
        if (std::string(caso.estadoAoAssinar) == "mudo") std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    roteiro("normal");
}

}  // namespace
