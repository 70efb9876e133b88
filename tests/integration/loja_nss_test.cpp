// The Linux certificate source over NSS, in process: a throwaway NSS database in which our own
// PKCS#11 module (tests/support/p11_falso.cpp) is registered with modutil, in front of a SoftHSM2
// token holding a key and its certificate. The module's script makes the token fail as real ones
// do; each failure must reach the host as the answer code a Windows provider's status gives.
// NSS is process-wide, so every test here shares the one database set up first.
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "certstore/nss/nss_store.hpp"
#include "host/assinar.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/loja_linux.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "1234";
constexpr const char* kToken = "Token Falso";
// A second token, with a PIN pad.
constexpr const char* kTeclado = "Token Teclado";

std::string aspas(const std::string& s) { return "'" + s + "'"; }

int executar(const std::string& linha) { return std::system((linha + " >/dev/null 2>&1").c_str()); }

void escrever(const fs::path& p, const std::string& texto) {
    std::ofstream f(p, std::ios::binary);
    f << texto;
}

class LojaNss : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pasta_ = new fs::path(fs::temp_directory_path() / ("qa-loja-nss-" + std::to_string(::getpid())));
        const fs::path& p = *pasta_;
        fs::create_directories(p / "tokens");
        fs::create_directories(p / "db");
        escrever(p / "softhsm2.conf", "directories.tokendir = " + (p / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", (p / "softhsm2.conf").c_str(), 1);
        ::setenv("QA_P11_ROTEIRO", (p / "roteiro").c_str(), 1);
        roteiro("normal");

        const auto icp = certificados::hierarquia(true, "Token");
        titular_ = new certificados::Emitido(certificados::titular(icp, "TITULAR NO TOKEN:12345678909", 7));
        doTeclado_ = new certificados::Emitido(certificados::titular(icp, "TITULAR COM TECLADO:12345678909", 8));
        escrever(p / "chave.pem", titular_->chavePem);
        escrever(p / "cert.der", std::string(titular_->der.begin(), titular_->der.end()));
        escrever(p / "chave-teclado.pem", doTeclado_->chavePem);
        escrever(p / "cert-teclado.der", std::string(doTeclado_->der.begin(), doTeclado_->der.end()));
        const std::string softhsm = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
        const std::string db = "sql:" + (p / "db").string();
        for (const std::string& linha : {
                 "softhsm2-util --init-token --free --label " + aspas(kToken) + " --pin 1234 --so-pin 5678",
                 "openssl pkcs8 -topk8 -nocrypt -in " + aspas((p / "chave.pem").string()) + " -out " +
                     aspas((p / "chave8.pem").string()),
                 "softhsm2-util --import " + aspas((p / "chave8.pem").string()) + " --token " + aspas(kToken) +
                     " --label titular --id 07 --pin 1234",
                 "pkcs11-tool --module " + softhsm + " --token-label " + aspas(kToken) +
                     " --login --pin 1234 --write-object " + aspas((p / "cert.der").string()) +
                     " --type cert --id 07 --label titular",
                 "softhsm2-util --init-token --free --label " + aspas(kTeclado) + " --pin 1234 --so-pin 5678",
                 "openssl pkcs8 -topk8 -nocrypt -in " + aspas((p / "chave-teclado.pem").string()) + " -out " +
                     aspas((p / "chave-teclado8.pem").string()),
                 "softhsm2-util --import " + aspas((p / "chave-teclado8.pem").string()) + " --token " +
                     aspas(kTeclado) + " --label teclado --id 08 --pin 1234",
                 "pkcs11-tool --module " + softhsm + " --token-label " + aspas(kTeclado) +
                     " --login --pin 1234 --write-object " + aspas((p / "cert-teclado.der").string()) +
                     " --type cert --id 08 --label teclado",
                 "certutil -N -d " + aspas(db) + " --empty-password",
                 "modutil -force -dbdir " + aspas(db) + " -add 'Modulo de teste' -libfile " + aspas(QA_P11_FALSO),
             }) {
            ASSERT_EQ(executar(linha), 0) << linha;
        }
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*pasta_, ec);
    }

    static void roteiro(const std::string& estado, const std::string& extra = "") {
        escrever(*pasta_ / "roteiro",
                 "estado=" + estado + "\npin=1234\nteclado=" + std::string(kTeclado) + "\n" + extra);
    }

    // A source over the test database; the dialog's answer and how often it was asked are the
    // test's.
    std::unique_ptr<host::lojaCertstore> loja(std::optional<std::string> resposta) {
        certstore::nss::Options o;
        o.database = "sql:" + (*pasta_ / "db").string();
        o.p11kitModules = false;
        o.tokenTimeout = std::chrono::seconds(2);
        o.askPin = [this, resposta](const std::string& token) -> std::optional<certstore::nss::Pin> {
            perguntas_.push_back(token);
            if (!resposta) return std::nullopt;
            return certstore::nss::Pin(*resposta);
        };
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
    static fs::path* pasta_;
    static certificados::Emitido* titular_;
    static certificados::Emitido* doTeclado_;
};

fs::path* LojaNss::pasta_ = nullptr;
certificados::Emitido* LojaNss::titular_ = nullptr;
certificados::Emitido* LojaNss::doTeclado_ = nullptr;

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

// Each failure a token gives reaches the host as the code of the Windows status that means the
// same. The token that stops answering is given time to give up before the next case.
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
