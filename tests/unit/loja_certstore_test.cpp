// The certificate source over certstore, with a fake certstore (each fake says which call it did not
// expect) and over the Linux stand-in of the Windows store.
#include "host/loja_certstore.hpp"

#include <gtest/gtest.h>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/status_failures.hpp"
#include "certstore/windows/store.hpp"
#include "common/win_status.hpp"
#include "host/impressao.hpp"
#include "standin/standin.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"

namespace {

using certstore::Hash;
using qa::Bytes;
namespace st = qa::winstatus;

// Builds the error the Windows source gives for a CNG status. The cast through int32_t then
// int64_t carries the top bit up, so 0x80090016 becomes 0xFFFFFFFF80090016 rather than
// 0x0000000080090016.
qa::Error erroComStatus(uint32_t status) {
    // As the Windows source reports it: the CNG status sign-extended to 64 bits, wrapped in a
    // context message, with the status attached by the source's classification.
    return certstore::withWindowsStatus(
        qa::wrapError("failed to sign", std::make_shared<certstore::securityStatus>(static_cast<uint64_t>(
                                            static_cast<int64_t>(static_cast<int32_t>(status))))));
}

// A fake signer driven by a script. Sign records the call before checking the script, so a call
// past the end still counts in chamadas.
class AssinanteFalso final : public certstore::Signer {
public:
    // Each call answers with the next result; a call beyond them fails the test.
    std::vector<qa::Result<Bytes>> respostas;
    // Holds one entry per Sign call, in order, with the digest copied. Its size also selects the
    // next answer, so clearing it restarts the script at respostas[0].
    std::vector<std::pair<Bytes, Hash>> chamadas;
    const x509::PublicKey& Public() const override { return chave_; }
    qa::Result<Bytes> Sign(std::span<const uint8_t> digest, Hash hash) override {
        chamadas.emplace_back(Bytes(digest.begin(), digest.end()), hash);
        if (chamadas.size() > respostas.size()) {
            ADD_FAILURE() << "Sign chamado " << chamadas.size() << " vezes";
            return qa::fail(qa::plainError("inesperado"));
        }
        // The n-th call answers with respostas[n-1]; for example, the second call returns
        // respostas[1].
        return respostas[chamadas.size() - 1];
    }

private:
    x509::PublicKey chave_;
};

// Each accessor returns its field as the test set it. The defaults fail, so an identity left
// untouched cannot be read. Close and Delete fail the test because the source must not call them
// here.
class IdentidadeFalsa : public certstore::Identity {
public:
    qa::Result<x509::CertificatePtr> cert = qa::fail(qa::plainError("sem certificado"));
    qa::Result<std::vector<x509::CertificatePtr>> cadeia = qa::fail(qa::plainError("sem cadeia"));
    qa::Result<std::shared_ptr<certstore::Signer>> assinante = qa::fail(qa::plainError("sem chave"));
    // Counts Signer() calls, so a test can check how often the source asks an identity for its
    // key.
    int pedidosDeAssinante = 0;

    qa::Result<x509::CertificatePtr> Certificate() override { return cert; }
    qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() override { return cadeia; }
    void Close() override { ADD_FAILURE() << "Close de Identity não devia ser chamado"; }
    qa::Error Delete() override {
        ADD_FAILURE() << "Delete não devia ser chamado";
        return qa::plainError("inesperado");
    }
    qa::Result<std::shared_ptr<certstore::Signer>> Signer() override {
        ++pedidosDeAssinante;
        return assinante;
    }
};

// Adds ProviderNamer on top of IdentidadeFalsa. A bare IdentidadeFalsa lacks it, and the listing
// test expects an empty Provedor for such an identity.
class IdentidadeComProvedor final : public IdentidadeFalsa, public certstore::ProviderNamer {
public:
    std::string provedor;
    std::string ProviderName() override { return provedor; }
};

// By default Identities() succeeds with an empty list. enumeracoes lets tests check that each
// listing enumerates the store again. Close and Import are not expected to be called.
class StoreFalsa final : public certstore::Store {
public:
    qa::Result<std::vector<std::shared_ptr<certstore::Identity>>> identidades =
        std::vector<std::shared_ptr<certstore::Identity>>{};
    int enumeracoes = 0;
    void Close() override { ADD_FAILURE() << "Close de Store não devia ser chamado"; }
    qa::Result<std::vector<std::shared_ptr<certstore::Identity>>> Identities() override {
        ++enumeracoes;
        return identidades;
    }
    qa::Error Import(std::span<const uint8_t>, const std::string&) override {
        ADD_FAILURE() << "Import não devia ser chamado";
        return qa::plainError("inesperado");
    }
};

// Dialog callbacks for tests where the source must ask nothing. The rich one answers nullopt,
// meaning not shown, and the plain one answers false; either one fails the test if reached.
host::Dialogos dialogosProibidos() {
    return {[](uint64_t, const host::Pergunta&, host::Padrao) {
                ADD_FAILURE() << "a pergunta não devia ser feita";
                return std::optional<bool>();
            },
            [](uint64_t, const std::string&, const std::string&, host::Padrao) {
                ADD_FAILURE() << "a pergunta simples não devia ser feita";
                return false;
            }};
}

// A source over one fake store that opens on the first try.
struct Montagem {
    // Declared before loja so it is built first. The opener returns this member, so tests can fill
    // it after construction and before listing.
    std::shared_ptr<StoreFalsa> store = std::make_shared<StoreFalsa>();
    int aberturas = 0;
    // The lambda captures this. A copy of Montagem would still open the original object's store
    // and bump the original's counter.
    host::lojaCertstore loja{[this]() -> qa::Result<std::shared_ptr<certstore::Store>> {
                               ++aberturas;
                               return store;
                           },
                           dialogosProibidos()};
};

// Issues a fixture certificate with the given serial number and common name, and returns the
// parsed form that the source lists.
x509::CertificatePtr certificado(long serie, const std::string& nome = "Fulano") {
    certificados::Modelo m;
    m.serie = serie;
    m.sujeito = {{"CN", nome}};
    return certificados::emitir(m).parsed();
}

// Builds an identity whose chain holds only the certificate itself. A null signer leaves Signer()
// failing with "sem chave".
std::shared_ptr<IdentidadeComProvedor> identidade(x509::CertificatePtr c, std::shared_ptr<AssinanteFalso> a,
                                                  std::string provedor = "Provedor X") {
    auto id = std::make_shared<IdentidadeComProvedor>();
    id->cert = c;
    id->cadeia = std::vector<x509::CertificatePtr>{c};
    if (a) id->assinante = std::shared_ptr<certstore::Signer>(a);
    id->provedor = std::move(provedor);
    return id;
}

// A SHA-1 digest is 20 bytes, so the fingerprint is 40 hex digits, all in upper case.
TEST(LojaWindows, ImpressaoEhSha1MaiusculoDoDer) {
    const auto c = certificado(7);
    const std::string id = host::impressao(*c);
    EXPECT_EQ(id, crypto::hexUpper(crypto::sha1(c->der)));
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// The first open fails. The source hands back that error unchanged and never enumerates the store.
TEST(LojaWindows, AbreALojaUmaVezETentaDeNovoDepoisDeFalhar) {
    auto store = std::make_shared<StoreFalsa>();
    int aberturas = 0;
    host::lojaCertstore loja(
        [&]() -> qa::Result<std::shared_ptr<certstore::Store>> {
            if (++aberturas == 1)
                return qa::fail(qa::plainError("failed to open system cert store: Error 5"));
            return store;
        },
        dialogosProibidos());
    auto r = loja.Listar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->text(), "failed to open system cert store: Error 5");
    EXPECT_EQ(store->enumeracoes, 0);

    // The second call opens the store and the third reuses it: two listings, two opens, two
    // enumerations. The source keeps a store once it has opened one and only retries after a
    // failure.
    for (int i = 0; i < 2; ++i) {
        auto ok = loja.Listar();
        ASSERT_TRUE(ok);
        EXPECT_TRUE(ok->empty());  // empty store: an empty list, no error
    }
    EXPECT_EQ(aberturas, 2);
    EXPECT_EQ(store->enumeracoes, 2);
    // With a store already open, abrir reports no error without calling the opener again.
    EXPECT_EQ(loja.abrir(), nullptr);
    EXPECT_EQ(aberturas, 2);
}

// An enumeration failure reaches the caller with its text unchanged.
TEST(LojaWindows, FalhaDaEnumeracaoEhDevolvida) {
    Montagem m;
    m.store->identidades = qa::fail(qa::plainError("failed to iterate certs in store: Error: 80090016"));
    auto r = m.loja.Listar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->text(), "failed to iterate certs in store: Error: 80090016");
}

// An identity whose Certificate() fails or yields a null pointer is skipped. A failed chain keeps
// the entry with Cadeia empty. The same certificate from two identities is listed twice.
TEST(LojaWindows, ListagemPulaIlegiveisEAUltimaIdentidadeAssina) {
    Montagem m;
    const auto a = certificado(1, "A"), c = certificado(3, "C");
    auto primeiroA = std::make_shared<AssinanteFalso>();
    auto segundoA = std::make_shared<AssinanteFalso>();
    segundoA->respostas = {Bytes{1, 2, 3}};

    auto idA = identidade(a, primeiroA, "Microsoft Software Key Storage Provider");
    auto ilegivel = std::make_shared<IdentidadeFalsa>();  // Certificate() fails
    auto nula = std::make_shared<IdentidadeFalsa>();
    nula->cert = x509::CertificatePtr{};             // "succeeds" without a certificate
    auto idC = std::make_shared<IdentidadeFalsa>();  // no provider name, chain unreadable
    idC->cert = c;
    auto idA2 = identidade(a, segundoA, "Outro provedor");
    m.store->identidades = std::vector<std::shared_ptr<certstore::Identity>>{idA, ilegivel, nula, idC, idA2};

    auto lista = m.loja.Listar();
    ASSERT_TRUE(lista);
    ASSERT_EQ(lista->size(), 3u);  // the source adds no filter of its own: A twice, C once
    EXPECT_EQ((*lista)[0].Cert, a);
    EXPECT_EQ((*lista)[0].Provedor, "Microsoft Software Key Storage Provider");
    ASSERT_TRUE((*lista)[0].Cadeia);
    EXPECT_EQ((*lista)[0].Cadeia->size(), 1u);
    EXPECT_EQ((*lista)[1].Cert, c);
    EXPECT_FALSE((*lista)[1].Cadeia);
    EXPECT_EQ((*lista)[1].Provedor, "");
    EXPECT_EQ((*lista)[2].Provedor, "Outro provedor");
    // Two known identities come from five enumerated ones: one per certificate, A and C, after
    // dropping the two unreadable ones.
    EXPECT_EQ(m.loja.identidadesConhecidas(), 2u);

    // A listing again with the same identities keeps one entry per id.
    ASSERT_TRUE(m.loja.Listar());
    EXPECT_EQ(m.loja.identidadesConhecidas(), 2u);

    const Bytes resumo(32, 0xAB);
    // Entry 0 came from idA, yet the signature comes from segundoA. The source keeps the last
    // identity seen for a certificate, and never asks idA for its key.
    auto assinatura = m.loja.Assinar((*lista)[0], resumo);
    ASSERT_TRUE(assinatura);
    EXPECT_EQ(*assinatura, (Bytes{1, 2, 3}));
    EXPECT_EQ(idA->pedidosDeAssinante, 0);
    EXPECT_TRUE(primeiroA->chamadas.empty());
    ASSERT_EQ(segundoA->chamadas.size(), 1u);
    EXPECT_EQ(segundoA->chamadas[0].first, resumo);  // the digest unchanged
    EXPECT_EQ(segundoA->chamadas[0].second, Hash::SHA256);
}

// A certificate never listed fails both single and batch signing with the same message, and no
// Windows status is attached.
TEST(LojaWindows, CertificadoNuncaListadoNaoEhEncontrado) {
    Montagem m;
    ASSERT_TRUE(m.loja.Listar());
    host::Certificado estranho{certificado(99), std::nullopt, ""};
    const Bytes resumo(32, 1);
    auto um = m.loja.Assinar(estranho, resumo);
    auto varios = m.loja.AssinarVarios(estranho, {resumo});
    for (const qa::Error& e : {um.error(), varios.error()}) {
        EXPECT_EQ(e->text(), "certificado não encontrado");
        EXPECT_EQ(qa::findInChain<certstore::winStatusError>(e), nullptr);
    }
}

// The source's errors reach the handlers as the source made them: the host attaches nothing.
TEST(LojaWindows, ErroDaFonteChegaSemMudanca) {
    // falhaNoSigner chooses where the error starts: Identity::Signer() or Sign itself. codigo is
    // the status the chain must carry, or nullopt when none.
    struct Caso {
        const char* nome;
        bool falhaNoSigner;
        qa::Error erro;
        std::optional<uint32_t> codigo;
    };
    const Caso casos[] = {
        {"PIN cancelado ao pedir a chave", true, erroComStatus(st::kNteUserCancelled), st::kNteUserCancelled},
        {"PIN cancelado ao assinar", false, erroComStatus(st::kNteUserCancelled), st::kNteUserCancelled},
        {"cartão removido, Win32", false,
         certstore::withWindowsStatus(qa::wrapError(
             "failed to sign", std::make_shared<certstore::errCode>(uint64_t{st::kScardWRemovedCard}))),
         st::kScardWRemovedCard},
        {"sem status", false, qa::plainError("unsupported hash algorithm"), std::nullopt},
    };
    for (const auto& c : casos) {
        Montagem m;
        const auto x = certificado(5);
        auto assinante = std::make_shared<AssinanteFalso>();
        auto id = identidade(x, assinante);
        // When Signer() fails, the script stays empty, so any Sign call would fail the test.
        // Otherwise there is one failure for Assinar and one for AssinarVarios.
        if (c.falhaNoSigner)
            id->assinante = qa::fail(c.erro);
        else
            assinante->respostas = {qa::fail(c.erro), qa::fail(c.erro)};
        m.store->identidades = std::vector<std::shared_ptr<certstore::Identity>>{id};
        auto lista = m.loja.Listar();
        ASSERT_TRUE(lista) << c.nome;

        auto um = m.loja.Assinar(lista->front(), Bytes(32, 0));
        auto varios = m.loja.AssinarVarios(lista->front(), {Bytes(32, 0)});
        for (const qa::Error& e : {um.error(), varios.error()}) {
            EXPECT_EQ(e, c.erro) << c.nome;  // unchanged
            // The status must be found inside the chain exactly when the case built it in, whether
            // it came as a CNG status or as a Win32 code.
            const auto* w = qa::findInChain<certstore::winStatusError>(e);
            if (c.codigo) {
                ASSERT_NE(w, nullptr) << c.nome;
                EXPECT_EQ(w->WindowsStatus(), *c.codigo) << c.nome;
            } else {
                EXPECT_EQ(w, nullptr) << c.nome;
            }
        }
    }
}

// A null error stays null, and a chain with no status comes back as it was. A chain holding a code
// gets a status layer with the same text, and unwrapping that layer yields the original error.
TEST(LojaWindows, WithWindowsStatus) {
    EXPECT_EQ(certstore::withWindowsStatus(nullptr), nullptr);
    const qa::Error simples = qa::wrapError("x", qa::plainError("y"));
    EXPECT_EQ(certstore::withWindowsStatus(simples), simples);
    const qa::Error cancelado =
        qa::wrapError("acquire", std::make_shared<certstore::errCode>(uint64_t{st::kErrorCancelled}));
    const qa::Error com = certstore::withWindowsStatus(cancelado);
    const auto* w = qa::findInChain<certstore::winStatusError>(com);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->WindowsStatus(), st::kErrorCancelled);
    EXPECT_EQ(com->text(), cancelado->text());
    EXPECT_EQ(com->unwrap(), cancelado);
}

// Every batch call below asks for the key once, so pedidosDeAssinante grows by one per call.
TEST(LojaWindows, AssinarVariosTudoOuNada) {
    Montagem m;
    const auto x = certificado(8);
    auto assinante = std::make_shared<AssinanteFalso>();
    auto id = identidade(x, assinante);
    m.store->identidades = std::vector<std::shared_ptr<certstore::Identity>>{id};
    auto lista = m.loja.Listar();
    ASSERT_TRUE(lista);
    const std::vector<Bytes> resumos = {Bytes(32, 1), Bytes(32, 2), Bytes(32, 3)};

    // The second of three digests fails. The batch fails with that status, and the third digest is
    // never signed.
    assinante->respostas = {Bytes{1}, qa::fail(erroComStatus(st::kScardWWrongChv)), Bytes{3}};
    auto falhou = m.loja.AssinarVarios(lista->front(), resumos);
    ASSERT_FALSE(falhou);
    EXPECT_EQ(qa::findInChain<certstore::winStatusError>(falhou.error())->WindowsStatus(), st::kScardWWrongChv);
    EXPECT_EQ(assinante->chamadas.size(), 2u);  // stops at the first failure
    EXPECT_EQ(id->pedidosDeAssinante, 1);

    // Clearing the record also restarts the scripted answers at the first one.
    assinante->chamadas.clear();
    assinante->respostas = {Bytes{1}, Bytes{2}, Bytes{3}};
    auto ok = m.loja.AssinarVarios(lista->front(), resumos);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::vector<Bytes>{{1}, {2}, {3}}));
    ASSERT_EQ(assinante->chamadas.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(assinante->chamadas[i].first, resumos[i]);
    EXPECT_EQ(id->pedidosDeAssinante, 2);  // once per call

    // An empty batch succeeds with an empty result, but the key is still requested before the
    // loop.
    auto vazio = m.loja.AssinarVarios(lista->front(), {});
    ASSERT_TRUE(vazio);
    EXPECT_TRUE(vazio->empty());
    EXPECT_EQ(id->pedidosDeAssinante, 3);  // an empty batch still asks for the key
}

// The question operations over recorded dialogs: the whole question with Return accepting, and
// when it cannot be shown, the plain text with Return refusing; the update's plain question too.
TEST(LojaWindows, PerguntasPelaTarefaOuPelaCaixa) {
    // Records how many times the rich dialog ran, and each plain dialog call with its arguments.
    struct Gravacao {
        int tarefas = 0;
        std::vector<std::tuple<uint64_t, std::string, std::string, host::Padrao>> simples;
    };
    const host::Pergunta p{"Título", "Instrução", "Conteúdo", "Destaque", "Rodapé", "Sim", "Não"};
    struct Caso {
        const char* nome;
        std::optional<bool> tarefa;  // nullopt: not shown
        bool simples;
        bool esperado;
    };
    // A nullopt tarefa means the rich dialog could not be shown. The source then falls back to the
    // plain dialog, and the case's simples answer decides.
    const Caso casos[] = {
        {"tarefa aceita", true, false, true},
        {"tarefa recusada", false, false, false},
        {"sem tarefa, simples Sim", std::nullopt, true, true},
        {"sem tarefa, simples Não", std::nullopt, false, false},
    };
    for (const auto& c : casos) {
        Gravacao g;
        host::lojaCertstore loja(
            []() -> qa::Result<std::shared_ptr<certstore::Store>> {
                ADD_FAILURE() << "a loja não devia ser aberta para perguntar";
                return qa::fail(qa::plainError("inesperado"));
            },
            host::Dialogos{
                [&](uint64_t janela, const host::Pergunta& q, host::Padrao padrao) {
                    ++g.tarefas;
                    EXPECT_EQ(janela, 0x1234u);
                    EXPECT_EQ(q.Titulo, p.Titulo);
                    EXPECT_EQ(padrao, host::Padrao::Sim);
                    return c.tarefa;
                },
                [&](uint64_t janela, const std::string& t, const std::string& x, host::Padrao padrao) {
                    g.simples.emplace_back(janela, t, x, padrao);
                    return c.simples;
                }});
        // The rich dialog is tried first with Sim as the default and gets the window handle
        // unchanged.
        EXPECT_EQ(loja.ConfirmarPergunta(0x1234, p), c.esperado) << c.nome;
        EXPECT_EQ(g.tarefas, 1) << c.nome;
        if (!c.tarefa) {
            ASSERT_EQ(g.simples.size(), 1u) << c.nome;
            // The fallback shows the question's title and Texto() with Não as the default, so
            // Return refuses there.
            EXPECT_EQ(g.simples[0], std::make_tuple(uint64_t{0x1234}, p.Titulo, p.Texto(), host::Padrao::Nao))
                << c.nome;
        } else {
            EXPECT_TRUE(g.simples.empty()) << c.nome;
        }
        g.simples.clear();
        // Confirmar goes straight to the plain dialog with Não as the default, and returns its
        // answer as is.
        EXPECT_EQ(loja.Confirmar(77, "Atualizar", "Baixar agora?"), c.simples) << c.nome;
        ASSERT_EQ(g.simples.size(), 1u);
        EXPECT_EQ(g.simples[0], std::make_tuple(uint64_t{77}, std::string("Atualizar"),
                                                std::string("Baixar agora?"), host::Padrao::Nao));
    }
}

// The source of host mode over the Linux stand-in of the Windows store: listing with real chains
// and provider names, and signatures that verify.
TEST(LojaWindows, PelaLojaSubstituta) {
    certificados::LojaTemporaria temporaria;
    const auto h = certificados::hierarquia(true, "Teste");
    const auto cng = certificados::titular(h, "TITULAR CNG:11111111111", 10);
    certificados::Modelo m;
    m.sujeito = {{"CN", "TITULAR CAPI"}};
    m.chave = certificados::chave(certificados::TipoChave::rsa2048, 3);
    m.serie = 11;
    const auto capi = certificados::emitir(m, &h.intermediaria);
    // The root and intermediate are added without a key, so the listing leaves them out.
    ASSERT_EQ(certstore::standin::addPem(h.raiz.pem, "", ""), nullptr);
    ASSERT_EQ(certstore::standin::addPem(h.intermediaria.pem, "", ""), nullptr);
    // No provider name is given here, and the source reports this certificate under the software
    // key storage provider. The CAPI one keeps the provider it was added with.
    ASSERT_EQ(certstore::standin::addPem(cng.pem, cng.chavePem, ""), nullptr);
    ASSERT_EQ(certstore::standin::addPem(capi.pem, capi.chavePem,
                                         "Microsoft Enhanced RSA and AES Cryptographic Provider"),
              nullptr);

    auto loja = std::make_unique<host::lojaCertstore>(certstore::Open, host::dialogosDaPlataforma());
    auto lista = loja->Listar();
    ASSERT_TRUE(lista) << lista.error()->text();
    ASSERT_EQ(lista->size(), 2u);  // the authorities have no key
    for (const auto& c : *lista) {
        const bool ehCng = c.Cert->der == cng.der;
        EXPECT_TRUE(ehCng || c.Cert->der == capi.der);
        EXPECT_EQ(c.Provedor, ehCng ? "Microsoft Software Key Storage Provider"
                                    : "Microsoft Enhanced RSA and AES Cryptographic Provider");
        ASSERT_TRUE(c.Cadeia);
        // The chain runs from the holder through the intermediate to the root, three certificates
        // in that order.
        ASSERT_EQ(c.Cadeia->size(), 3u);
        EXPECT_EQ((*c.Cadeia)[1]->der, h.intermediaria.der);
        EXPECT_EQ((*c.Cadeia)[2]->der, h.raiz.der);

        // The digest is the SHA-256 of the certificate's DER. Both holders have RSA keys, so each
        // signature checks as RSA with SHA-256 against the certificate's own public key.
        const auto resumo = crypto::sha256(c.Cert->der);
        auto assinatura = loja->Assinar(c, resumo);
        ASSERT_TRUE(assinatura) << assinatura.error()->text();
        EXPECT_TRUE(crypto::verifyRsaSha256(c.Cert->publicKey.modulus, c.Cert->publicKey.exponent, resumo,
                                            *assinatura));

        // Batch signing is reached through the AssinadorEmLote interface, which the source must
        // implement.
        auto* lote = dynamic_cast<host::AssinadorEmLote*>(loja.get());
        ASSERT_NE(lote, nullptr);
        auto varias = lote->AssinarVarios(c, {Bytes(32, 1), Bytes(32, 2)});
        ASSERT_TRUE(varias) << varias.error()->text();
        ASSERT_EQ(varias->size(), 2u);
        EXPECT_TRUE(crypto::verifyRsaSha256(c.Cert->publicKey.modulus, c.Cert->publicKey.exponent,
                                            Bytes(32, 2), (*varias)[1]));

        // A digest that is not 32 bytes long is refused by the signer.
        auto curto = loja->Assinar(c, Bytes(20, 1));
        ASSERT_FALSE(curto);
    }
    // The source also implements ConfirmadorRico, the interface for the rich question.
    EXPECT_NE(dynamic_cast<host::ConfirmadorRico*>(loja.get()), nullptr);
}

}  // namespace
