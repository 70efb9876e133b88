// The Linux certificate source over NSS, in process, over the test process's one NSS database
// (token_de_teste.hpp): our own PKCS#11 module in front of SoftHSM2 tokens, scripted to fail as
// real tokens do.
#include <dlfcn.h>
#include <pkcs11.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "support/certificados_fixtures.hpp"
#include "support/token_de_teste.hpp"
#include "certstore/nss/nss_inventory.hpp"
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
        const certstore::nss::Options o = tokenteste::opcoes(
            [this, resposta](const certstore::nss::PinRequest& p) -> std::optional<certstore::nss::Pin> {
                perguntas_.push_back(p.token);
                pedidos_.push_back(p);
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

    // Whether the listing holds the certificate.
    static bool lista(host::lojaCertstore& l, const certificados::Emitido& qual) {
        auto r = l.Listar();
        if (!r) return false;
        for (auto& c : *r) {
            if (c.Cert && c.Cert->der == qual.der) return true;
        }
        return false;
    }

    // Waits, a bounded while, until the listing holds the certificate or not.
    static bool listaAte(host::lojaCertstore& l, const certificados::Emitido& qual, bool presente) {
        for (int i = 0; i < 100; ++i) {
            if (lista(l, qual) == presente) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::vector<std::string> perguntas_;
    std::vector<certstore::nss::PinRequest> pedidos_;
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
    // NSS takes a second to see the token back, as it would a token plugged in again.
    EXPECT_TRUE(listaAte(*loja(kPin), *titular_, true));
}

// Each token answer has its own code and message, PIN pads included, and the PIN dialog says what
// the token reports of the tries left. An empty PIN counts as a cancel and never reaches the token.
TEST_F(LojaNss, RespostasDoToken) {
    struct Caso {
        const char* nome;
        bool teclado;
        const char* estado;
        std::string extra;
        std::optional<std::string> pin;
        const char* codigo;
        const char* mensagem;
        size_t perguntas;
        bool poucas, ultima;  // what the dialog was told
    };
    const char* kPinCancelado = "A digitação do PIN foi cancelada. Nada foi assinado.";
    const Caso casos[] = {
        {"PIN vazio", false, "normal", "", std::string(""), "recusado", kPinCancelado, 1, false, false},
        {"PIN expirado", false, "pin_expirado", "", std::string(kPin), "pin_bloqueado",
         "O PIN do token expirou. Troque o PIN no programa do fabricante e tente de novo.", 1, false, false},
        {"poucas tentativas", false, "normal", "tentativas=poucas\n", std::string("9999"), "pin_incorreto",
         "PIN incorreto. Atenção: depois de algumas tentativas erradas o token é bloqueado.", 1, true, false},
        // SoftHSM2 itself reports few tries left after the wrong PIN of the case before.
        {"última tentativa", false, "normal", "tentativas=ultima\n", std::string("9999"), "pin_incorreto",
         "PIN incorreto. Atenção: depois de algumas tentativas erradas o token é bloqueado.", 1, true, true},
        {"token retirado depois da lista", false, "removido", "", std::string(kPin), "token_ausente",
         "O token foi retirado depois que os certificados foram lidos. Conecte-o de novo e tente outra vez.",
         0, false, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        roteiro("normal", caso.extra);
        auto l = loja(caso.pin);
        const host::Certificado c = doToken(*l, caso.teclado ? doTeclado_ : nullptr);
        ASSERT_TRUE(c.Cert);
        roteiro(caso.estado, caso.extra);
        if (std::string(caso.estado) == "removido")
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        tokenteste::registro();
        auto r = l->Assinar(c, resumo(5));
        ASSERT_FALSE(r);
        const host::Resultado resposta = host::erroDeAssinatura(r.error());
        EXPECT_EQ(resposta.codigo, caso.codigo) << r.error()->text();
        EXPECT_EQ(resposta.erro, caso.mensagem);
        ASSERT_EQ(perguntas_.size(), caso.perguntas);
        if (caso.perguntas) {
            EXPECT_EQ(pedidos_.back().token, kToken);
            EXPECT_EQ(pedidos_.back().holder, "TITULAR NO TOKEN:12345678909");
            EXPECT_EQ(pedidos_.back().triesLow, caso.poucas);
            EXPECT_EQ(pedidos_.back().finalTry, caso.ultima);
        }
        if (std::string(caso.nome) == "PIN vazio") {
            const auto feito = tokenteste::registro();
            EXPECT_EQ(std::count(feito.begin(), feito.end(), "login"), 0);
        }
        perguntas_.clear();
        pedidos_.clear();
    }
    roteiro("normal");
    EXPECT_TRUE(listaAte(*loja(kPin), *titular_, true));
}

// Two distinct tokens alike in maker, model, serial and label are both listed.
TEST_F(LojaNss, TokensDeRotulosIguais) {
    roteiro("normal", "mesmo_rotulo=1\n");
    auto l = loja(kPin);
    EXPECT_TRUE(lista(*l, *titular_));
    EXPECT_TRUE(lista(*l, *doTeclado_));
    roteiro("normal");
}

// Modules come from the known paths too, each load's outcome kept with its reason; a token that
// only a known-path module reaches is listed, and a token made and deleted while the host runs
// appears and disappears at the next listings.
TEST_F(LojaNss, ModulosDosCaminhosConhecidosETokensQueVemEVao) {
    roteiro("normal");
    auto l = loja(kPin);
    EXPECT_TRUE(lista(*l, tokenteste::ambiente().conhecido));
    const std::string raiz = tokenteste::ambiente().raiz.string();
    bool falso = false, safesign = false, etoken = false;
    for (const auto& m : certstore::nss::moduleRecords()) {
        if (m.path == QA_P11_FALSO) {
            falso = true;
            EXPECT_EQ(m.source, certstore::nss::ModuleSource::nssDatabase);
            EXPECT_TRUE(m.loaded);
        } else if (m.path == raiz + "/usr/lib/libaetpkss.so") {
            safesign = true;
            EXPECT_EQ(m.source, certstore::nss::ModuleSource::knownPath);
            EXPECT_TRUE(m.loaded) << m.reason;
        } else if (m.path == raiz + "/usr/lib/libeToken.so") {
            etoken = true;
            EXPECT_FALSE(m.loaded);
            EXPECT_TRUE(m.reason.starts_with("o módulo não carregou: ")) << m.reason;
        }
    }
    EXPECT_TRUE(falso && safesign && etoken);

    const auto& a = tokenteste::ambiente();
    tokenteste::criarToken(a.pasta, a.confCopia, tokenteste::kNovo, a.novo, "novo", "0a");
    EXPECT_TRUE(lista(*l, a.novo));
    tokenteste::executar(tokenteste::com(a.confCopia) + "softhsm2-util --delete-token --token " +
                         tokenteste::aspas(tokenteste::kNovo));
    EXPECT_FALSE(lista(*l, a.novo));
    EXPECT_TRUE(lista(*l, a.conhecido));
}

// A token that leaves a signature unanswered: that signature times out, every later call to the
// token answers at once that it is still busy, while the other token signs and listings go on
// without it; once the abandoned call returns, the slot is logged out and the token serves again.
TEST_F(LojaNss, TokenPresoNaoPrendeOsOutros) {
    roteiro("normal");
    auto l = loja(kPin);
    const host::Certificado c = doToken(*l);
    const host::Certificado outro = doToken(*l, doTeclado_);
    ASSERT_TRUE(c.Cert && outro.Cert);
    roteiro("preso", std::string("alvo=") + kToken + "\n");
    tokenteste::registro();
    auto r = l->Assinar(c, resumo(6));
    ASSERT_FALSE(r);
    EXPECT_EQ(host::erroDeAssinatura(r.error()).erro, "O token não respondeu a tempo. Tente de novo.");
    r = l->Assinar(c, resumo(7));
    ASSERT_FALSE(r);
    const host::Resultado preso = host::erroDeAssinatura(r.error());
    EXPECT_EQ(preso.codigo, "tempo");
    EXPECT_TRUE(preso.erro.starts_with("O token ainda não respondeu a um pedido anterior.")) << preso.erro;
    EXPECT_FALSE(lista(*l, *titular_));
    EXPECT_TRUE(lista(*l, *doTeclado_));
    auto r2 = l->Assinar(outro, resumo(8));
    ASSERT_TRUE(r2) << r2.error()->text();
    EXPECT_TRUE(confere(outro, resumo(8), *r2));

    roteiro("normal");
    EXPECT_TRUE(listaAte(*l, *titular_, true));
    std::vector<std::string> feito = tokenteste::registro();
    EXPECT_NE(std::find(feito.begin(), feito.end(), "logout"), feito.end());
    const host::Certificado deNovo = doToken(*l);
    ASSERT_TRUE(deNovo.Cert);
    auto r3 = l->Assinar(deNovo, resumo(9));
    ASSERT_TRUE(r3) << r3.error()->text();
    EXPECT_TRUE(confere(deNovo, resumo(9), *r3));
}

// A token found logged in by a login that is not this request's own is not trusted: it is logged
// out and the PIN asked, so a cancelled dialog signs nothing.
TEST_F(LojaNss, LoginAlheioNaoVale) {
    roteiro("normal");
    void* lib = dlopen(QA_P11_FALSO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib);
    auto obter = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_TRUE(obter && obter(&f) == CKR_OK);
    auto l = loja(std::nullopt);
    const host::Certificado c = doToken(*l);
    ASSERT_TRUE(c.Cert);
    // Someone else in the process logs in to the token.
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    std::vector<CK_SLOT_ID> slots(n);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots.data(), &n), CKR_OK);
    CK_SESSION_HANDLE alheia = CK_INVALID_HANDLE;
    for (CK_SLOT_ID id : slots) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(id, &info) != CKR_OK) continue;
        std::string rotulo(reinterpret_cast<const char*>(info.label), sizeof info.label);
        if (rotulo.substr(0, rotulo.find_last_not_of(' ') + 1) != kToken) continue;
        ASSERT_EQ(f->C_OpenSession(id, CKF_SERIAL_SESSION, nullptr, nullptr, &alheia), CKR_OK);
        std::string pin = kPin;
        ASSERT_EQ(f->C_Login(alheia, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                  CKR_OK);
    }
    ASSERT_NE(alheia, CK_INVALID_HANDLE);
    tokenteste::registro();
    auto r = l->Assinar(c, resumo(10));
    ASSERT_FALSE(r);
    EXPECT_EQ(host::erroDeAssinatura(r.error()).codigo, "recusado") << r.error()->text();
    EXPECT_EQ(perguntas_, std::vector<std::string>{kToken});
    const auto feito = tokenteste::registro();
    EXPECT_NE(std::find(feito.begin(), feito.end(), "logout"), feito.end());
    f->C_CloseSession(alheia);
    dlclose(lib);
}

// Keys that want the PIN at every signature get a context-specific login before each one, with the
// PIN of the request (typed once for the batch) or on the PIN pad (no dialog).
TEST_F(LojaNss, ChaveQuePedeOPinACadaAssinatura) {
    struct Caso {
        const char* nome;
        const certificados::Emitido* qual;
        size_t perguntas;
    };
    const Caso casos[] = {{"PIN no diálogo", titular_, 1}, {"teclado do token", doTeclado_, 0}};
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        roteiro("normal", "sempre_autenticar=1\n");
        auto l = loja(kPin);
        const host::Certificado c = doToken(*l, caso.qual);
        ASSERT_TRUE(c.Cert);
        tokenteste::registro();
        const std::vector<qa::Bytes> resumos = {resumo(11), resumo(12)};
        auto r = l->AssinarVarios(c, resumos);
        ASSERT_TRUE(r) << r.error()->text();
        ASSERT_EQ(r->size(), 2u);
        for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(confere(c, resumos[i], (*r)[i])) << i;
        const auto feito = tokenteste::registro();
        EXPECT_EQ(std::count(feito.begin(), feito.end(), "contexto"), 2);
        EXPECT_EQ(perguntas_.size(), caso.perguntas);
        perguntas_.clear();
    }
    roteiro("normal");
}

// After a signature, or its failure, the slot that was logged into is logged out and the PIN is
// gone before the answer: the next request, on the same listing, asks for the PIN again, and a
// batch still asks once.
TEST_F(LojaNss, SaiDoTokenEApagaOPinAoFimDeCadaPedido) {
    roteiro("normal");
    auto l = loja(kPin);
    const host::Certificado c = doToken(*l);
    ASSERT_TRUE(c.Cert);
    const auto terminouComLogout = [](const std::vector<std::string>& feito) {
        return std::count(feito.begin(), feito.end(), "login") == 1 && !feito.empty() && feito.back() == "logout";
    };
    tokenteste::registro();
    for (uint8_t i = 0; i < 2; ++i) {
        auto r = l->Assinar(c, resumo(20 + i));
        ASSERT_TRUE(r) << r.error()->text();
        EXPECT_TRUE(confere(c, resumo(20 + i), *r));
        const auto feito = tokenteste::registro();
        EXPECT_TRUE(terminouComLogout(feito)) << i << ": " << testing::PrintToString(feito);
        EXPECT_EQ(perguntas_.size(), i + 1u);
    }
    auto lote = l->AssinarVarios(c, {resumo(22), resumo(23)});
    ASSERT_TRUE(lote) << lote.error()->text();
    EXPECT_EQ(perguntas_.size(), 3u);
    EXPECT_TRUE(terminouComLogout(tokenteste::registro()));
    // A signature that fails after the login.
    roteiro("falha");
    auto r = l->Assinar(c, resumo(24));
    ASSERT_FALSE(r);
    EXPECT_TRUE(terminouComLogout(tokenteste::registro()));
    roteiro("normal");
}

// A token whose every call blocks, information and sessions included: the signature on it answers
// "tempo", and the calls that search every token (the listing with its chains, the diagnostic
// report's reading of every slot) no longer wait for it. The listing answers within its time limit
// plus 2 seconds with the other tokens' certificates, and the report names the stuck module.
TEST_F(LojaNss, TokenQueNaoRespondeANadaNaoPrendeListagemNemDiagnostico) {
    roteiro("normal");
    auto l = loja(kPin);
    const host::Certificado c = doToken(*l);
    ASSERT_TRUE(c.Cert);
    roteiro("tudo_preso", std::string("alvo=") + kToken + "\n");
    auto r = l->Assinar(c, resumo(25));
    ASSERT_FALSE(r);
    EXPECT_EQ(host::erroDeAssinatura(r.error()).codigo, "tempo") << r.error()->text();

    const auto limite = tokenteste::opcoes({}).listingTimeout + std::chrono::seconds(2);
    auto listagem = std::async(std::launch::async, [&l] { return l->Listar(); });
    const bool respondeu = listagem.wait_for(limite) == std::future_status::ready;
    EXPECT_TRUE(respondeu) << "listar did not answer within the listing time limit plus 2 s";
    if (respondeu) {
        auto lista = listagem.get();
        ASSERT_TRUE(lista) << lista.error()->text();
        std::vector<qa::Bytes> ders;
        for (const auto& x : *lista) ders.push_back(x.Cert->der);
        const auto tem = [&ders](const certificados::Emitido& e) {
            return std::find(ders.begin(), ders.end(), e.der) != ders.end();
        };
        EXPECT_TRUE(tem(*doTeclado_));
        EXPECT_TRUE(tem(tokenteste::ambiente().conhecido));
        EXPECT_FALSE(tem(*titular_));
    }

    auto diagnostico = std::async(std::launch::async, [] { return certstore::nss::tokenRecords(); });
    const bool terminou = diagnostico.wait_for(limite) == std::future_status::ready;
    EXPECT_TRUE(terminou) << "the diagnostic report's reading of the tokens did not finish";
    if (terminou) {
        bool nomeado = false, outro = false;
        for (const auto& t : diagnostico.get()) {
            if (t.stuck && t.module == "Modulo de teste") nomeado = true;
            if (!t.stuck && t.label == kTeclado) outro = true;
        }
        EXPECT_TRUE(nomeado) << "the stuck module is not named";
        EXPECT_TRUE(outro);
    }
    // The token answers again: whatever is still waiting on it comes back.
    roteiro("normal");
    if (listagem.valid()) listagem.wait();
    if (diagnostico.valid()) diagnostico.wait();
    EXPECT_TRUE(listaAte(*l, *titular_, true));
}

// A PIN leaves no copy behind: moving it wipes the characters where they were.
TEST(Pin, MoverApagaOsCaracteres) {
    certstore::nss::Pin a("4321");
    const char* onde = a.c_str();
    certstore::nss::Pin b(std::move(a));
    EXPECT_STREQ(b.c_str(), "4321");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(onde[i], '\0') << i;
}

}  // namespace
