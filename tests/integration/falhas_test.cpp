// Every failure a user can meet, in one table: each failure path of each action, through the
// request dispatcher as the host answers it, on both certificate sources (the Windows certificate
// component over its stand-in, the NSS source over our scripted PKCS#11 module in front of
// SoftHSM2), each checked for its code and its whole message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certstore/windows/store.hpp"
#include "support/certificados_fixtures.hpp"
#include "certstore/windows/calls.hpp"
#include "certstore/nss/nss_store.hpp"
#include "standin/standin.hpp"
#include "common/win_status.hpp"
#include "host/atualizar.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "support/token_de_teste.hpp"
#include "x509/crypto.hpp"

namespace {

using qa::Bytes;

constexpr const char* kOrigem = "app://quillar-pdf-desktop";

// How the key or its token fails while signing.
enum class Falha {
    nenhuma,
    pinCancelado,
    pinErrado,
    pinBloqueado,
    tokenRetirado,
    semChave,
    semResposta,
    outra,       // a failure the provider names in its own words
    corrompida,  // the signature comes back, with one bit changed
};

// What the world does during one request.
struct Cenario {
    bool lojaIlegivel = false;  // the certificates cannot be read at all
    bool aceita = true;         // the user's answer to any question
    Falha falha = Falha::nenhuma;
};

// ---------------------------------------------------------------- the sources

class Fonte {
public:
    virtual ~Fonte() = default;
    virtual const char* nome() const = 0;
    // The certificate that signs, by its id.
    virtual std::string id() const = 0;
    // Whether this source can be made to fail the listing inside the test process.
    virtual bool lojaPodeFalhar() const = 0;
    // The provider's own words for Falha::outra and for an unreadable store, as the answer
    // carries them.
    virtual std::string detalheOutra() const = 0;
    virtual std::string detalheLoja() const = 0;
    // The message for a token removed since the listing.
    virtual std::string retirado() const = 0;
    // The source for one request in this scenario; the dialogs answer `aceita`.
    virtual std::unique_ptr<host::Loja> preparar(const Cenario& c) = 0;
    // Called after the request: time for a token that stopped answering to give up.
    virtual void depois(const Cenario&) {}

protected:
    static host::Dialogos dialogos(bool aceita) {
        return host::Dialogos{
            [aceita](uint64_t, const host::Pergunta&, host::Padrao) { return std::optional<bool>(aceita); },
            [aceita](uint64_t, const std::string&, const std::string&, host::Padrao) { return aceita; }};
    }
};

// The Windows certificate component over its stand-in store, with the CNG signing call failing
// with the status a provider gives for each failure.
class FonteWindows final : public Fonte {
public:
    FonteWindows() {
        static const auto icp = certificados::hierarquia(true, "Falhas");
        static const auto titular = certificados::titular(icp, "TITULAR WINDOWS:12345678909", 31);
        EXPECT_EQ(certstore::standin::addPem(icp.raiz.pem, "", ""), nullptr);
        EXPECT_EQ(certstore::standin::addPem(icp.intermediaria.pem, "", ""), nullptr);
        EXPECT_EQ(certstore::standin::addPem(titular.pem, titular.chavePem, ""), nullptr);
        id_ = crypto::hexUpper(crypto::sha1(titular.der));
        original_ = certstore::calls().NCryptSignHash;
        abrirOriginal_ = certstore::calls().CertOpenStore;
    }
    const char* nome() const override { return "Windows"; }
    std::string id() const override { return id_; }
    bool lojaPodeFalhar() const override { return true; }
    std::string detalheOutra() const override { return "failed to sign digest: SECURITY_STATUS -2146893783"; }
    std::string detalheLoja() const override {
        return "failed to open system cert store: Error: 5 Access is denied.\r\n";
    }
    // The smart-card statuses say only that no card is there.
    std::string retirado() const override {
        return "O token ou cartão não foi encontrado. Conecte-o e tente de novo.";
    }

    std::unique_ptr<host::Loja> preparar(const Cenario& c) override {
        namespace st = qa::winstatus;
        falha_ = c.falha;
        switch (c.falha) {
            case Falha::pinCancelado:
                status_ = st::kNteUserCancelled;
                break;
            case Falha::pinErrado:
                status_ = st::kScardWWrongChv;
                break;
            case Falha::pinBloqueado:
                status_ = st::kScardWChvBlocked;
                break;
            case Falha::tokenRetirado:
                status_ = st::kScardWRemovedCard;
                break;
            case Falha::semChave:
                status_ = st::kNteBadKeyset;
                break;
            case Falha::semResposta:
                status_ = st::kScardETimeout;
                break;
            case Falha::outra:
                status_ = st::kNteNotSupported;
                break;
            case Falha::nenhuma:
            case Falha::corrompida:
                status_ = 0;
                break;
        }
        certstore::calls().NCryptSignHash = assinar;
        certstore::calls().CertOpenStore = c.lojaIlegivel ? abrirNegado : abrirOriginal_;
        return std::make_unique<host::lojaCertstore>(certstore::Open, dialogos(c.aceita));
    }

private:
    using SECURITY_STATUS = certstore::SECURITY_STATUS;
    using HCERTSTORE = certstore::HCERTSTORE;

    static SECURITY_STATUS QA_WINAPI assinar(certstore::NCRYPT_KEY_HANDLE k, void* padding,
                                             certstore::BYTE* valor, certstore::DWORD n,
                                             certstore::BYTE* saida, certstore::DWORD tamanho,
                                             certstore::DWORD* escritos, certstore::DWORD flags) {
        // The first call asks for the length only; the provider fails when it signs.
        if (saida && status_ != 0) return static_cast<SECURITY_STATUS>(status_);
        const SECURITY_STATUS r = original_(k, padding, valor, n, saida, tamanho, escritos, flags);
        if (r == 0 && saida && falha_ == Falha::corrompida && *escritos > 0) saida[*escritos - 1] ^= 0x01;
        return r;
    }
    static HCERTSTORE QA_WINAPI abrirNegado(certstore::LPCSTR, certstore::DWORD, certstore::HCRYPTPROV_LEGACY,
                                            certstore::DWORD, const void*) {
        certstore::calls().SetLastError(qa::winstatus::kErrorAccessDenied);
        return nullptr;
    }

    certificados::LojaTemporaria temporaria_;
    certstore::CallsOverride salvas_;
    std::string id_;
    inline static uint32_t status_ = 0;
    inline static Falha falha_ = Falha::nenhuma;
    inline static decltype(certstore::Calls::NCryptSignHash) original_ = nullptr;
    decltype(certstore::Calls::CertOpenStore) abrirOriginal_ = nullptr;
};

// The NSS source over the test process's NSS database: the token's failures are scripted in our
// PKCS#11 module, the PIN comes from a dialog that the scenario answers.
class FonteNss final : public Fonte {
public:
    const char* nome() const override { return "NSS"; }
    std::string id() const override {
        return crypto::hexUpper(crypto::sha1(tokenteste::ambiente().titular.der));
    }
    // NSS opens its database once per process: an unreadable one cannot follow a readable one.
    bool lojaPodeFalhar() const override { return false; }
    std::string detalheOutra() const override {
        return "o token \"Token Falso\" não assinou: CKR_GENERAL_ERROR";
    }
    std::string detalheLoja() const override { return {}; }
    std::string retirado() const override {
        return "O token foi retirado depois que os certificados foram lidos. Conecte-o de novo e tente outra "
               "vez.";
    }

    std::unique_ptr<host::Loja> preparar(const Cenario& c) override {
        std::optional<std::string> pin = tokenteste::kPin;
        const char* estado = "normal";
        switch (c.falha) {
            case Falha::pinCancelado:
                pin.reset();
                break;
            case Falha::pinErrado:
                pin = "9999";
                break;
            case Falha::pinBloqueado:
                estado = "pin_bloqueado";
                break;
            case Falha::tokenRetirado:
                estado = "removido";
                break;
            case Falha::semChave:
                estado = "sem_chave";
                break;
            case Falha::semResposta:
                estado = "mudo";
                break;
            case Falha::outra:
                estado = "falha";
                break;
            case Falha::corrompida:
                estado = "corrompida";
                break;
            case Falha::nenhuma:
                break;
        }
        tokenteste::roteiro("normal");
        auto opcoes = tokenteste::opcoes(
            [pin](const certstore::nss::PinRequest&) -> std::optional<certstore::nss::Pin> {
                if (!pin) return std::nullopt;
                return certstore::nss::Pin(*pin);
            });
        auto loja =
            std::make_unique<RoteiroAposListar>([opcoes] { return certstore::nss::Open(opcoes); },
                                                dialogos(c.aceita), std::string(estado) + "\nmudo_s=4");
        return loja;
    }

    void depois(const Cenario& c) override {
        // Time for the call left behind to return and log the token out.
        if (c.falha == Falha::semResposta) std::this_thread::sleep_for(std::chrono::seconds(3));
        tokenteste::roteiro("normal");
        // NSS asks a removable slot again whether its token is there only after a second.
        if (c.falha == Falha::tokenRetirado) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

private:
    // The token fails after it was listed, as a real token fails between the listing and the
    // signature: the script changes right after each listing.
    class RoteiroAposListar final : public host::Loja,
                                    public host::AssinadorEmLote,
                                    public host::ConfirmadorRico {
    public:
        RoteiroAposListar(host::lojaCertstore::Abridor abridor, host::Dialogos d, std::string estado)
            : loja_(std::move(abridor), std::move(d)), estado_(std::move(estado)) {}
        qa::Result<std::vector<host::Certificado>> Listar() override {
            auto r = loja_.Listar();
            tokenteste::roteiro(estado_);
            // NSS takes a second before it asks a removable slot again whether its token is there.
            if (estado_.starts_with("removido")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return r;
        }
        qa::Result<Bytes> Assinar(const host::Certificado& c, std::span<const uint8_t> r) override {
            return loja_.Assinar(c, r);
        }
        qa::Result<std::vector<Bytes>> AssinarVarios(const host::Certificado& c,
                                                     const std::vector<Bytes>& r) override {
            return loja_.AssinarVarios(c, r);
        }
        bool Confirmar(uint64_t j, const std::string& t, const std::string& x) override {
            return loja_.Confirmar(j, t, x);
        }
        bool ConfirmarPergunta(uint64_t j, const host::Pergunta& p) override {
            return loja_.ConfirmarPergunta(j, p);
        }

    private:
        host::lojaCertstore loja_;
        std::string estado_;
    };
};

// ---------------------------------------------------------------- the update's network

// The published version file names a newer installer whose digest is that of kInstalador.
const Bytes kInstalador = {'M', 'Z', 1, 2, 3};

enum class Rede { semConexao, instaladorFalha, instaladorOutro, instaladorCerto };
Rede gRede = Rede::instaladorCerto;

qa::Result<Bytes> baixarFalso(const std::string& endereco, int64_t) {
    if (gRede == Rede::semConexao) return qa::fail(qa::plainError("sem rede"));
    if (endereco == host::kEnderecoVersoes) {
        const std::string v = R"({"versao":"99.0.0","url":")" + host::kPrefixoInstalador +
                              R"(novo.exe","sha256":")" + crypto::hexLower(crypto::sha256(kInstalador)) +
                              R"(","tamanho":5})";
        return Bytes(v.begin(), v.end());
    }
    if (gRede == Rede::instaladorFalha) return qa::fail(qa::plainError("sem rede"));
    if (gRede == Rede::instaladorOutro) return Bytes{'M', 'Z', 9};
    return kInstalador;
}

// The installer does not start; the folder written for it goes.
qa::Error iniciarFalho(const std::string& caminho, std::span<const uint8_t>) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(caminho).parent_path(), ec);
    return qa::plainError("arquivo bloqueado");
}

// ---------------------------------------------------------------- the table

std::string digest(uint8_t n) { return crypto::b64(Bytes(32, n)); }

std::string dadosAssinar(const std::string& id) {
    return R"({"id":")" + id + R"(","hash_b64":")" + digest(1) + R"(","documento":"contrato.pdf"})";
}

std::string dadosLote(const std::string& id, size_t n, std::optional<size_t> invalido = std::nullopt) {
    std::string itens;
    for (size_t i = 0; i < n; ++i) {
        const std::string h =
            invalido && *invalido == i ? crypto::b64(Bytes(20, 1)) : digest(static_cast<uint8_t>(i + 1));
        itens += std::string(i ? "," : "") + R"({"hash_b64":")" + h + R"(","documento":"doc )" +
                 std::to_string(i + 1) + R"("})";
    }
    return R"({"id":")" + id + R"(","itens":[)" + itens + "]}";
}

std::string pedido(const std::string& acao, const std::string& dados, const std::string& origem = kOrigem) {
    return R"({"acao":")" + acao + R"(","origem":")" + origem + R"(")" +
           (dados.empty() ? "" : ",\"dados\":" + dados) + "}";
}

struct Linha {
    const char* caso;
    // The request's body, for the signing certificate's id.
    std::function<std::string(const std::string& id)> corpo;
    Cenario cenario;
    Rede rede;
    const char* codigo;
    // The whole message; "{outra}" and "{loja}" stand for the source's own words.
    std::string erro;
};

const std::string kLeitura = "Não foi possível ler os certificados deste computador.";
const std::string kSumiu = "O certificado escolhido não está mais neste computador.";
const std::string kCancelada = "A assinatura foi cancelada.";
const std::string kPinCancelado = "A digitação do PIN foi cancelada. Nada foi assinado.";
const std::string kPinErrado =
    "PIN incorreto. Atenção: depois de algumas tentativas erradas o token é bloqueado.";
const std::string kPinBloqueado =
    "O PIN do token está bloqueado. Desbloqueie com o PUK no programa do fabricante.";
const std::string kSemChave =
    "A chave deste certificado não está disponível (token desconectado ou certificado sem chave privada).";
const std::string kTempo = "O token não respondeu a tempo. Tente de novo.";
const std::string kOutra = "O certificado não assinou: {outra}";
const std::string kSemConexao = "Não foi possível verificar a versão nova agora. Confira a internet.";

std::vector<Linha> tabela() {
    const auto fixo = [](std::string corpo) { return [corpo](const std::string&) { return corpo; }; };
    const auto assinar = [](const std::string& id) { return pedido("assinar", dadosAssinar(id)); };
    const auto lote = [](const std::string& id) { return pedido("assinar_lote", dadosLote(id, 3)); };
    const auto falhando = [](Falha f) { return Cenario{false, true, f}; };
    const Cenario normal;
    const Cenario ilegivel{true, true, Falha::nenhuma};
    const Cenario recusa{false, false, Falha::nenhuma};
    const Rede r = Rede::instaladorCerto;
    return {
        // The envelope, whatever the action.
        {"corpo que não é JSON", fixo("{"), normal, r, "pedido", "Pedido inválido."},
        {"origem de fora", fixo(pedido("ping", "", "https://exemplo.com")), normal, r, "origem",
         "Este site não está autorizado a usar o Quillar Assinador."},
        {"ação desconhecida", fixo(pedido("apagar", "")), normal, r, "acao", "Ação desconhecida."},

        {"listar, loja ilegível", fixo(pedido("listar", "")), ilegivel, r, "loja",
         "Não foi possível ler os certificados deste computador ({loja})."},

        {"assinar, dados que não decodificam", fixo(pedido("assinar", "[]")), normal, r, "pedido",
         "Pedido de assinatura inválido."},
        {"assinar, resumo de 20 bytes",
         [](const std::string& id) {
             return pedido("assinar",
                           R"({"id":")" + id + R"(","hash_b64":")" + crypto::b64(Bytes(20, 1)) + "\"}");
         },
         normal, r, "pedido", "O resumo do documento é inválido."},
        {"assinar, loja ilegível", assinar, ilegivel, r, "loja", kLeitura},
        {"assinar, id desconhecido", fixo(pedido("assinar", dadosAssinar(std::string(40, 'A')))), normal, r,
         "certificado", kSumiu},
        {"assinar, recusado", assinar, recusa, r, "recusado", kCancelada},
        {"assinar, PIN cancelado", assinar, falhando(Falha::pinCancelado), r, "recusado", kPinCancelado},
        {"assinar, PIN errado", assinar, falhando(Falha::pinErrado), r, "pin_incorreto", kPinErrado},
        {"assinar, PIN bloqueado", assinar, falhando(Falha::pinBloqueado), r, "pin_bloqueado", kPinBloqueado},
        {"assinar, token retirado", assinar, falhando(Falha::tokenRetirado), r, "token_ausente",
         "{retirado}"},
        {"assinar, chave sumiu", assinar, falhando(Falha::semChave), r, "chave_ausente", kSemChave},
        {"assinar, outra falha", assinar, falhando(Falha::outra), r, "assinatura", kOutra},
        {"assinar, assinatura que não confere", assinar, falhando(Falha::corrompida), r, "assinatura",
         "A assinatura gerada não confere com o certificado."},

        {"lote, dados que não decodificam", fixo(pedido("assinar_lote", R"({"itens":7})")), normal, r,
         "pedido", "Pedido de assinatura em lote inválido."},
        {"lote, sem itens", fixo(pedido("assinar_lote", R"({"id":"x","itens":[]})")), normal, r, "pedido",
         "Pedido de assinatura em lote inválido."},
        {"lote, 51 itens", [](const std::string& id) { return pedido("assinar_lote", dadosLote(id, 51)); },
         normal, r, "pedido", "O lote tem 51 documentos; o máximo é 50."},
        {"lote, segundo resumo inválido",
         [](const std::string& id) { return pedido("assinar_lote", dadosLote(id, 3, 1)); }, normal, r,
         "pedido", "O resumo do documento 2 é inválido."},
        {"lote, loja ilegível", lote, ilegivel, r, "loja", kLeitura},
        {"lote, id desconhecido", fixo(pedido("assinar_lote", dadosLote(std::string(40, 'A'), 3))), normal, r,
         "certificado", kSumiu},
        {"lote, recusado", lote, recusa, r, "recusado", kCancelada},
        {"lote, PIN cancelado", lote, falhando(Falha::pinCancelado), r, "recusado", kPinCancelado},
        {"lote, PIN errado", lote, falhando(Falha::pinErrado), r, "pin_incorreto", kPinErrado},
        {"lote, PIN bloqueado", lote, falhando(Falha::pinBloqueado), r, "pin_bloqueado", kPinBloqueado},
        {"lote, token retirado", lote, falhando(Falha::tokenRetirado), r, "token_ausente", "{retirado}"},
        {"lote, chave sumiu", lote, falhando(Falha::semChave), r, "chave_ausente", kSemChave},
        {"lote, outra falha", lote, falhando(Falha::outra), r, "assinatura", kOutra},
        {"lote, assinatura que não confere", lote, falhando(Falha::corrompida), r, "assinatura",
         "Uma assinatura gerada não confere com o certificado."},

        // The native build updates through the system's packages: "atualizar" says so, with no
        // network. The update's own failures (no connection, refused, download, digest, installer)
        // are the Windows build's and are checked there (tests/windows/atualizar_wintest.cpp).
        {"atualizar, pelos pacotes do sistema", fixo(pedido("atualizar", "")), normal, r, "download",
         "No Linux, o Quillar Assinador é atualizado pelos pacotes do sistema. Use o gerenciador de pacotes "
         "do seu computador para instalar a versão nova."},

        // Last: a token that stopped answering is left with its call until it returns.
        {"assinar, token mudo", assinar, falhando(Falha::semResposta), r, "tempo", kTempo},
        {"lote, token mudo", lote, falhando(Falha::semResposta), r, "tempo", kTempo},
    };
}

std::string substituir(std::string texto, const std::string& marca, const std::string& valor) {
    if (const size_t p = texto.find(marca); p != std::string::npos) texto.replace(p, marca.size(), valor);
    return texto;
}

class Falhas : public ::testing::Test {
protected:
    Falhas() : baixarAntes_(host::baixar), iniciarAntes_(host::iniciarInstalador) {
        host::baixar = baixarFalso;
        host::iniciarInstalador = iniciarFalho;
    }
    ~Falhas() override {
        host::baixar = baixarAntes_;
        host::iniciarInstalador = iniciarAntes_;
        gRede = Rede::instaladorCerto;
    }

    static void percorrer(Fonte& fonte) {
        for (const Linha& l : tabela()) {
            SCOPED_TRACE(std::string(fonte.nome()) + ": " + l.caso);
            if (l.cenario.lojaIlegivel && !fonte.lojaPodeFalhar()) continue;
            gRede = l.rede;
            auto loja = fonte.preparar(l.cenario);
            const host::Resultado r =
                host::processar(l.corpo(fonte.id()), *loja, 0, host::Chamador{});
            fonte.depois(l.cenario);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.codigo, l.codigo);
            EXPECT_EQ(r.erro, substituir(substituir(substituir(l.erro, "{outra}", fonte.detalheOutra()),
                                                    "{loja}", fonte.detalheLoja()),
                                         "{retirado}", fonte.retirado()));
            EXPECT_FALSE(r.dados.has_value());
        }
    }

private:
    host::Baixador baixarAntes_;
    host::Iniciador iniciarAntes_;
};

TEST_F(Falhas, FonteWindowsSobreOSubstituto) {
    FonteWindows fonte;
    percorrer(fonte);
}

TEST_F(Falhas, FonteNss) {
    FonteNss fonte;
    percorrer(fonte);
}

}  // namespace
