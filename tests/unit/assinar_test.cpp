// The signing actions "assinar" and "assinar_lote" and their shared pieces, over a scripted Loja
// that signs with a real key (so every signature is checked with the certificate), and over the
// Linux stand-in store.
#include "host/assinar.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/store.hpp"
#include "certstore/windows/status_failures.hpp"
#include "common/win_status.hpp"
#include "host/impressao.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/protocolo.hpp"
#include "host/texto_seguro.hpp"
#include "standin/standin.hpp"
#include "support/assinar_openssl.hpp"
#include "support/certificados_fixtures.hpp"
#include "support/troca.hpp"
#include "x509/crypto.hpp"

namespace {

using qa::Bytes;

// Origin sent with most requests. descreverOrigem maps exactly this string to the desktop label
// that the questions show.
constexpr const char* kApp = "app://quillar-pdf-desktop";

// A name as the questions show it: set apart from the text around it (an embedding of its own).
std::string iso(const std::string& nome) { return "\u200E\u202A" + nome + "\u202C\u200E"; }

using teste::assinarCom;

// A Loja scripted per test. It records every call in order ("listar", "confirmar",
// "confirmarPergunta", "assinar", "assinarVarios"); an operation without a script fails the test.
class LojaRoteirizada : public host::Loja {
public:
    std::vector<std::string> chamadas;
    // Starts as an empty but successful listing. An unscripted test therefore finds no certificate
    // instead of failing to read the store.
    qa::Result<std::vector<host::Certificado>> lista = std::vector<host::Certificado>{};
    // When left unset, a plain question fails the test and is answered as a refusal.
    std::optional<bool> respostaConfirmar;
    std::function<qa::Result<Bytes>(size_t n, std::span<const uint8_t>)> assinar;  // n: 0-based call
    // Each plain question as a pair of title and text, in the order asked.
    std::vector<std::pair<std::string, std::string>> confirmacoes;

    qa::Result<std::vector<host::Certificado>> Listar() override {
        chamadas.push_back("listar");
        return lista;
    }
    // Every test passes 0xABCD as the window. This check shows the handlers forward it unchanged
    // to the question.
    bool Confirmar(uint64_t janela, const std::string& titulo, const std::string& texto) override {
        chamadas.push_back("confirmar");
        EXPECT_EQ(janela, 0xABCDu);
        confirmacoes.emplace_back(titulo, texto);
        if (!respostaConfirmar) ADD_FAILURE() << "Confirmar sem roteiro";
        return respostaConfirmar.value_or(false);
    }
    qa::Result<Bytes> Assinar(const host::Certificado& c, std::span<const uint8_t> resumo) override {
        // Counts the earlier "assinar" entries before recording this one, so the first call sees
        // 0. UmPorUmSemAssinadorEmLote uses this to fail on the third call.
        const size_t n = static_cast<size_t>(std::count(chamadas.begin(), chamadas.end(), "assinar"));
        chamadas.push_back("assinar");
        EXPECT_TRUE(c.Cert);
        if (!assinar) {
            ADD_FAILURE() << "Assinar sem roteiro";
            return qa::fail(qa::plainError("inesperado"));
        }
        return assinar(n, resumo);
    }
};

// The same with the rich question and batch signing.
class LojaCompleta final : public LojaRoteirizada,
                           public host::ConfirmadorRico,
                           public host::AssinadorEmLote {
public:
    std::optional<bool> respostaPergunta;
    std::vector<host::Pergunta> perguntas;
    // Receives every digest of a batch at once. Its result goes back to the handler unchanged.
    std::function<qa::Result<std::vector<Bytes>>(const std::vector<Bytes>&)> assinarVarios;

    bool ConfirmarPergunta(uint64_t janela, const host::Pergunta& p) override {
        chamadas.push_back("confirmarPergunta");
        EXPECT_EQ(janela, 0xABCDu);
        perguntas.push_back(p);
        if (!respostaPergunta) ADD_FAILURE() << "ConfirmarPergunta sem roteiro";
        return respostaPergunta.value_or(false);
    }
    qa::Result<std::vector<Bytes>> AssinarVarios(const host::Certificado&,
                                                 const std::vector<Bytes>& r) override {
        chamadas.push_back("assinarVarios");
        if (!assinarVarios) {
            ADD_FAILURE() << "AssinarVarios sem roteiro";
            return qa::fail(qa::plainError("inesperado"));
        }
        return assinarVarios(r);
    }
};

// lista() places the holder last, after another holder and a certificate named VENCIDO.
// acharCertificado must therefore search past entries that do not match. Only the holder has a
// provider name.
struct Certificados {
    certificados::Hierarquia h = certificados::hierarquia(true, "Teste");
    certificados::Emitido titular = certificados::titular(h, "MARIA DA SILVA:12345678909", 1);
    certificados::Emitido outro = certificados::titular(h, "JOSE", 2);
    // The lambda reads h through this. That works because h is declared, and so built, before
    // vencido.
    certificados::Emitido vencido = [this] {
        certificados::Modelo m;
        m.sujeito = {{"CN", "VENCIDO"}};
        m.fim = -60;
        return certificados::emitir(m, &h.intermediaria);
    }();
    std::vector<host::Certificado> lista() const {
        return {{outro.parsed(), std::nullopt, ""},
                {vencido.parsed(), std::nullopt, ""},
                {titular.parsed(), std::nullopt, "Microsoft Software Key Storage Provider"}};
    }
    // An upper-case hex SHA-1 of the holder's DER. Assinar.SucessoComPerguntaExata recomputes it
    // from the returned certificate.
    std::string id() const { return host::impressao(*titular.parsed()); }
    Bytes assinar(std::span<const uint8_t> resumo) const { return assinarCom(titular.chave.get(), resumo); }
};

const Certificados& certs() {
    static const Certificados c;
    return c;
}

// Byte i is semente + 7*i, modulo 256. For example, resumo(0x1A) starts 1A 21 28 2F, so its check
// code is "1A21-282F". Seeds 0 to 255 give different first bytes, so resumos(n) gives distinct
// digests.
Bytes resumo(uint8_t semente) {
    Bytes r(32);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(semente + i * 7);
    return r;
}

// Built with the JSON writer, so any name is escaped correctly. The result is a Pedido of action,
// data text and origin.
host::Pedido pedidoAssinar(const std::string& id, const std::string& hash,
                           const std::string& documento = "contrato.pdf", const std::string& origem = kApp) {
    json::Valor d = json::Valor::objeto();
    d.com("id", json::Valor::deTexto(id)).com("hash_b64", json::Valor::deTexto(hash));
    d.com("documento", json::Valor::deTexto(documento));
    return {"assinar", json::escrever(d), origem};
}

// Document names are numbered from 1 (doc1.pdf, doc2.pdf and so on), which matches the 1-based
// list in the batch question.
host::Pedido pedidoLote(const std::string& id, const std::vector<Bytes>& resumos,
                        const std::string& origem = kApp) {
    json::Valor itens = json::Valor::lista();
    for (size_t i = 0; i < resumos.size(); ++i) {
        json::Valor item = json::Valor::objeto();
        item.com("hash_b64", json::Valor::deTexto(crypto::b64(resumos[i])));
        item.com("documento", json::Valor::deTexto("doc" + std::to_string(i + 1) + ".pdf"));
        itens.mais(std::move(item));
    }
    json::Valor d = json::Valor::objeto();
    d.com("id", json::Valor::deTexto(id)).com("itens", std::move(itens));
    return {"assinar_lote", json::escrever(d), origem};
}

std::vector<Bytes> resumos(size_t n) {
    std::vector<Bytes> r;
    for (size_t i = 0; i < n; ++i) r.push_back(resumo(static_cast<uint8_t>(i)));
    return r;
}

// A failure must also carry no data, so a handler cannot return both an error and a signature.
void esperaFalha(const host::Resultado& r, const std::string& codigo, const std::string& erro,
                 const std::string& caso) {
    EXPECT_FALSE(r.ok) << caso;
    EXPECT_EQ(r.codigo, codigo) << caso;
    EXPECT_EQ(r.erro, erro) << caso;
    EXPECT_FALSE(r.dados) << caso;
}

// ---------------------------------------------------------------- shared pieces

TEST(SuporteAssinatura, CodigoConferenciaEOrigem) {
    // The code is the first four bytes in upper-case hex, split two and two by a dash, and any
    // further bytes are ignored. Three bytes or none give "?".
    EXPECT_EQ(host::CodigoConferencia(Bytes{0x1A, 0x2B, 0x3C, 0x4D, 0xFF}), "1A2B-3C4D");
    EXPECT_EQ(host::CodigoConferencia(Bytes{0xDE, 0xAD, 0xBE, 0xEF}), "DEAD-BEEF");
    EXPECT_EQ(host::CodigoConferencia(Bytes{0xDE, 0xAD, 0xBE}), "?");
    EXPECT_EQ(host::CodigoConferencia(Bytes{}), "?");

    // Only these exact origins get a label. A trailing slash, an upper-case scheme or a capital in
    // the host makes the origin shown as it was written.
    const std::pair<const char*, const char*> origens[] = {
        {"app://quillar-pdf-desktop", "Quillar PDF para computador"},
        {"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni", "Extensão Quillar PDF (navegador)"},
        {"chrome-extension://pchkdmabgfeljoinhcpdmkbafgljeoni", "Extensão Quillar PDF (navegador)"},
        {"moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Extensão Quillar PDF (navegador)"},
        {"moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/",
         "moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/"},
        {"https://quillarpdf.com.br", "https://quillarpdf.com.br"},
        {"APP://quillar-pdf-desktop", "APP://quillar-pdf-desktop"},
        {"app://Quillar-pdf-desktop", "app://Quillar-pdf-desktop"},
    };
    for (const auto& [o, rotulo] : origens) EXPECT_EQ(host::descreverOrigem(o), rotulo) << o;
}

TEST(SuporteAssinatura, ClassificacaoDoStatusDoWindows) {
    namespace st = qa::winstatus;
    const std::string cancelado = "A digitação do PIN foi cancelada. Nada foi assinado.";
    const std::string semChave =
        "A chave deste certificado não está disponível (token desconectado ou certificado sem chave "
        "privada).";
    const std::string semToken = "O token ou cartão não foi encontrado. Conecte-o e tente de novo.";
    // Each row holds a status, the code expected and the message expected. An empty code means the
    // status must not be classified. The neighbours at plus or minus 1, and the cancel value with
    // its top bit cleared, show that matching is exact.
    const std::tuple<uint32_t, std::string, std::string> tabela[] = {
        {st::kErrorCancelled, "recusado", cancelado},
        {st::fromWin32(st::kErrorCancelled), "recusado", cancelado},
        {st::kNteUserCancelled, "recusado", cancelado},
        {st::kScardWCancelledByUser, "recusado", cancelado},
        {st::kNteNoKey, "chave_ausente", semChave},
        {st::kNteBadKeyset, "chave_ausente", semChave},
        {st::kCryptENotFound, "chave_ausente", semChave},
        {st::kScardETimeout, "tempo", "O token não respondeu a tempo. Tente de novo."},
        {st::kScardENoSmartcard, "token_ausente", semToken},
        {st::kScardEReaderUnavailable, "token_ausente", semToken},
        {st::kScardENoService, "token_ausente", semToken},
        {st::kScardENoReadersAvailable, "token_ausente", semToken},
        {st::kScardWUnresponsiveCard, "token_ausente", semToken},
        {st::kScardWUnpoweredCard, "token_ausente", semToken},
        {st::kScardWRemovedCard, "token_ausente", semToken},
        {st::kScardWWrongChv, "pin_incorreto",
         "PIN incorreto. Atenção: depois de algumas tentativas erradas o token é bloqueado."},
        {st::kScardWChvBlocked, "pin_bloqueado",
         "O PIN do token está bloqueado. Desbloqueie com o PUK no programa do fabricante."},
        // Neighbours and other forms are not classified.
        {st::kScardWResetCard, "", ""},
        {st::kScardWChvBlocked + 1, "", ""},
        {st::fromWin32(st::kErrorCancelled) + 1, "", ""},
        {st::kErrorCancelled - 1, "", ""},
        {st::kNteUserCancelled & 0x7FFFFFFF, "", ""},
        {st::kNteUserCancelled + 1, "", ""},
        {st::kScardETimeout + 1, "", ""},
        {0, "", ""},
    };
    for (const auto& [status, codigo, mensagem] : tabela) {
        // The Windows source names the failure; an unlisted status names none.
        const auto f = certstore::classifyWindowsStatus(status);
        EXPECT_EQ(f.has_value(), !codigo.empty()) << std::hex << status;
        if (f) {
            // The detail text passed in does not appear in the message. Each classified failure
            // has a fixed text.
            const host::Resultado c = host::respostaDaFalha(f, "detalhe");
            EXPECT_EQ(c.codigo, codigo) << std::hex << status;
            EXPECT_EQ(c.erro, mensagem) << std::hex << status;
        }

        // The same status reaching the handlers, as the source attaches it.
        const qa::Error e = certstore::withWindowsStatus(
            qa::wrapError("failed to sign", std::make_shared<certstore::securityStatus>(static_cast<uint64_t>(
                                                static_cast<int64_t>(static_cast<int32_t>(status))))));
        // One more wrapping layer shows that the status is still found through outer context.
        const qa::Error externo = qa::wrapError("contexto", e);
        const host::Resultado r = host::erroDeAssinatura(externo);
        if (codigo.empty()) {
            // An unclassified status gives the generic "assinatura" failure, which quotes the full
            // error text.
            esperaFalha(r, "assinatura", "O certificado não assinou: " + externo->text(),
                        "sem classificação");
        } else {
            esperaFalha(r, codigo, mensagem, codigo);
        }
    }
}

TEST(SuporteAssinatura, ErroSemStatus) {
    // Without a Windows status, even when the innermost cause carries one but nobody attached it.
    esperaFalha(host::erroDeAssinatura(qa::plainError("certificado não encontrado")), "assinatura",
                "O certificado não assinou: certificado não encontrado", "sem status");
    // The cancel code is present, but not attached with withWindowsStatus, so it is not
    // classified.
    const qa::Error cru = qa::wrapError("x", std::make_shared<certstore::errCode>(uint64_t{qa::winstatus::kErrorCancelled}));
    esperaFalha(host::erroDeAssinatura(cru), "assinatura", "O certificado não assinou: " + cru->text(),
                "sem withWindowsStatus");
}

TEST(SuporteAssinatura, AcharCertificado) {
    LojaRoteirizada loja;
    loja.lista = certs().lista();
    std::string minusculo = certs().id();
    // A lower-case copy of the id must find the same certificate. Case does not matter when
    // comparing.
    for (char& c : minusculo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& id : {certs().id(), minusculo}) {
        auto achado = host::acharCertificado(loja, id);
        ASSERT_TRUE(achado) << id;
        EXPECT_EQ(achado->Cert->der, certs().titular.der);
        EXPECT_EQ(achado->Provedor, "Microsoft Software Key Storage Provider");
    }
    EXPECT_EQ(loja.chamadas, (std::vector<std::string>{"listar", "listar"}));  // listed afresh each time

    const std::string naoServe = host::impressao(*certs().vencido.parsed());
    // The cases are an empty id, the VENCIDO certificate's id, the holder's id with one extra
    // character, and 40 F's. Each must end as "certificado" rather than match a nearby entry.
    for (const std::string& id : {std::string(), naoServe, certs().id() + "0", std::string(40, 'F')}) {
        auto achado = host::acharCertificado(loja, id);
        ASSERT_FALSE(achado) << id;
        esperaFalha(achado.error(), "certificado", "O certificado escolhido não está mais neste computador.",
                    id);
    }
    // A listing that fails gives "loja", whatever the id.
    loja.lista = qa::fail(qa::plainError("store"));
    auto semLoja = host::acharCertificado(loja, "");
    ASSERT_FALSE(semLoja);
    esperaFalha(semLoja.error(), "loja", "Não foi possível ler os certificados deste computador.", "loja");
}

// ---------------------------------------------------------------- "assinar"

TEST(Assinar, SucessoComPerguntaExata) {
    LojaCompleta loja;
    loja.lista = certs().lista();
    loja.respostaPergunta = true;
    const Bytes r = resumo(0x1A);
    loja.assinar = [&](size_t, std::span<const uint8_t> d) { return certs().assinar(d); };

    const auto res = host::assinar(pedidoAssinar(certs().id(), crypto::b64(r)), loja, 0xABCD);
    ASSERT_TRUE(res.ok) << res.erro;
    // Listing comes first, then the question, then signing. With the rich question available, the
    // plain Confirmar is never used.
    EXPECT_EQ(loja.chamadas, (std::vector<std::string>{"listar", "confirmarPergunta", "assinar"}));
    const std::string json = json::escrever(*res.dados);
    // The whole answer: the signature, then the holder's DER only (not the chain), and no other
    // member.
    EXPECT_EQ(json, R"({"assinatura_b64":")" + crypto::b64(certs().assinar(r)) + R"(","certificado_b64":")" +
                        crypto::b64(certs().titular.der) + R"("})");
    // The certificate returned is the requested one.
    EXPECT_EQ(crypto::hexUpper(crypto::sha1(*crypto::b64Decode(res.dados->membro("certificado_b64")->texto))),
              certs().id());

    ASSERT_EQ(loja.perguntas.size(), 1u);
    const host::Pergunta& p = loja.perguntas[0];
    EXPECT_EQ(p.Titulo, "Quillar Assinador");
    EXPECT_EQ(p.Instrucao, "Assinar este documento?");
    EXPECT_EQ(p.Conteudo, "Documento: " + iso("contrato.pdf") +
                              "\nSite: " + iso("Quillar PDF para computador") +
                              "\nCertificado: " + iso("MARIA DA SILVA:12345678909"));
    EXPECT_EQ(p.Destaque, "Código de conferência: " + host::CodigoConferencia(r));
    // resumo(0x1A) begins 1A 21 28 2F, so the code is "1A21-282F". Its last nine characters begin
    // with "1A21".
    EXPECT_EQ(p.Destaque.substr(p.Destaque.size() - 9, 4), "1A21");
    // The native build asks for the PIN in its own dialog, so its footer names no Windows.
    EXPECT_EQ(p.Rodape,
              "Confira se o código é o mesmo mostrado pelo Quillar PDF.\nSe o certificado tiver senha ou "
              "PIN, ele será pedido em seguida.");
    EXPECT_EQ(p.BotaoSim, "Assinar");
    EXPECT_EQ(p.BotaoNao, "Cancelar");
    // What a screen reader hears first (the window's title): the question, the names and the code
    // spelled one character at a time.
    const std::string soletrado = host::codigoSoletrado(host::CodigoConferencia(r));
    EXPECT_EQ(soletrado.substr(0, 7), "1 A 2 1");
    // The spoken text joins the instruction and each line with ". ", and ends with the spelled
    // code.
    EXPECT_EQ(p.Anuncio, "Assinar este documento? Documento: " + iso("contrato.pdf") + ". Site: " +
                             iso("Quillar PDF para computador") + ". Certificado: " +
                             iso("MARIA DA SILVA:12345678909") + ". Código de conferência: " + soletrado + ".");
}

TEST(Assinar, NomesDoDocumentoEDoSite) {
    struct Caso {
        std::string documento, origem, linhaDocumento, linhaSite;
    };
    // 130 characters are shown as the first 120 followed by an ellipsis.
    const std::string longo(130, 'n');
    const Caso casos[] = {
        {"", "https://quillarpdf.com.br", "Documento: " + iso("(sem nome)"),
         "Site: " + iso("https://quillarpdf.com.br")},
        {longo, "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni",
         "Documento: " + iso(longo.substr(0, 120) + "…"), "Site: " + iso("Extensão Quillar PDF (navegador)")},
        {"a\nb", kApp, "Documento: " + iso("a b"), "Site: " + iso("Quillar PDF para computador")},
    };
    for (const auto& c : casos) {
        LojaRoteirizada loja;  // no rich question: the plain text goes to Confirmar
        loja.lista = certs().lista();
        loja.respostaConfirmar = false;
        const auto res = host::assinar(
            pedidoAssinar(certs().id(), crypto::b64(resumo(1)), c.documento, c.origem), loja, 0xABCD);
        esperaFalha(res, "recusado", "A assinatura foi cancelada.", c.documento);
        ASSERT_EQ(loja.confirmacoes.size(), 1u);
        EXPECT_EQ(loja.confirmacoes[0].first, "Quillar Assinador");
        const std::string& t = loja.confirmacoes[0].second;
        // The plain question has its title apart. The text begins with the instruction, a blank
        // line, then the document line and the site line.
        EXPECT_TRUE(
            t.starts_with("Assinar este documento?\n\n" + c.linhaDocumento + "\n" + c.linhaSite + "\n"))
            << t;
    }
    // A document without "documento" at all.
    LojaRoteirizada loja;
    loja.lista = certs().lista();
    loja.respostaConfirmar = false;
    // With no "documento" member at all, the document line still reads "(sem nome)".
    host::Pedido p{"assinar",
                   R"({"id":")" + certs().id() + R"(","hash_b64":")" + crypto::b64(resumo(1)) + R"("})",
                   kApp};
    host::assinar(p, loja, 0xABCD);
    ASSERT_EQ(loja.confirmacoes.size(), 1u);
    EXPECT_NE(loja.confirmacoes[0].second.find("Documento: " + iso("(sem nome)") + "\n"), std::string::npos);
}

// Each failure of "assinar", step by step; the calls show how far the request went.
TEST(Assinar, FalhasPassoAPasso) {
    const std::string id = certs().id();
    const std::string bom = crypto::b64(resumo(3));
    // A 32-byte value is 44 Base64 characters ending in one "=". Without it the 43 characters are
    // refused, so padding is required.
    const std::string semPadding = bom.substr(0, bom.size() - 1);
    const Bytes vinte(20, 9);
    const auto assinaCerto = [](size_t, std::span<const uint8_t> d) -> qa::Result<Bytes> {
        return certs().assinar(d);
    };
    struct Caso {
        const char* nome;
        std::string dados;
        std::function<void(LojaCompleta&)> preparar;
        std::string codigo, erro;
        std::vector<std::string> chamadas;
    };
    const auto dados = [](const std::string& i, const std::string& h) {
        return R"({"id":")" + i + R"(","hash_b64":")" + h + R"(","documento":"d"})";
    };
    // The calls expected when a request stops at a given step, named after how far it got.
    const std::vector<std::string> ate3 = {"listar"}, ate4 = {"listar", "confirmarPergunta"},
                                   ate5 = {"listar", "confirmarPergunta", "assinar"};
    // The data is checked before the store is listed, the id is checked after listing, the
    // question comes next and signing last. Each failing case's call list shows where it stopped.
    const Caso casos[] = {
        {"sem dados", "", [](auto&) {}, "pedido", "Pedido de assinatura inválido.", {}},
        {"dados não JSON", "{", [](auto&) {}, "pedido", "Pedido de assinatura inválido.", {}},
        {"dados lista", "[]", [](auto&) {}, "pedido", "Pedido de assinatura inválido.", {}},
        {"id número",
         R"({"id":1,"hash_b64":")" + bom + "\"}",
         [](auto&) {},
         "pedido",
         "Pedido de assinatura inválido.",
         {}},
        {"resumo de 20 bytes",
         dados(id, crypto::b64(vinte)),
         [](auto&) {},
         "pedido",
         "O resumo do documento é inválido.",
         {}},
        {"resumo de 64 bytes",
         dados(id, crypto::b64(Bytes(64, 1))),
         [](auto&) {},
         "pedido",
         "O resumo do documento é inválido.",
         {}},
        {"resumo sem o =",
         dados(id, semPadding),
         [](auto&) {},
         "pedido",
         "O resumo do documento é inválido.",
         {}},
        {"resumo vazio", dados(id, ""), [](auto&) {}, "pedido", "O resumo do documento é inválido.", {}},
        {"resumo em base64url",
         dados(id, std::string(43, '_') + "="),
         [](auto&) {},
         "pedido",
         "O resumo do documento é inválido.",
         {}},
        {"loja ilegível", dados(id, bom), [](auto& l) { l.lista = qa::fail(qa::plainError("x")); }, "loja",
         "Não foi possível ler os certificados deste computador.", ate3},
        {"id desconhecido", dados(std::string(40, 'A'), bom), [](auto&) {}, "certificado",
         "O certificado escolhido não está mais neste computador.", ate3},
        {"recusado", dados(id, bom), [](auto& l) { l.respostaPergunta = false; }, "recusado",
         "A assinatura foi cancelada.", ate4},
        {"PIN cancelado no token", dados(id, bom),
         [](auto& l) {
             l.respostaPergunta = true;
             l.assinar = [](size_t, std::span<const uint8_t>) -> qa::Result<Bytes> {
                 return qa::fail(certstore::withWindowsStatus(
                     std::make_shared<certstore::securityStatus>(uint64_t{0xFFFFFFFF80090036})));
             };
         },
         "recusado", "A digitação do PIN foi cancelada. Nada foi assinado.", ate5},
        {"falha sem status", dados(id, bom),
         [](auto& l) {
             l.respostaPergunta = true;
             l.assinar = [](size_t, std::span<const uint8_t>) -> qa::Result<Bytes> {
                 return qa::fail(qa::plainError("certificado não encontrado"));
             };
         },
         "assinatura", "O certificado não assinou: certificado não encontrado", ate5},
        {"assinatura que não confere", dados(id, bom),
         [](auto& l) {
             l.respostaPergunta = true;
             l.assinar = [](size_t, std::span<const uint8_t>) -> qa::Result<Bytes> {
                 // A valid signature by the right key, but over another digest, is still rejected.
                 return certs().assinar(resumo(4));
             };
         },
         "assinatura", "A assinatura gerada não confere com o certificado.", ate5},
        {"assinatura de outra chave", dados(id, bom),
         [](auto& l) {
             l.respostaPergunta = true;
             l.assinar = [](size_t, std::span<const uint8_t> d) -> qa::Result<Bytes> {
                 // The root's key signs the right digest, but the holder's certificate does not
                 // verify it.
                 return assinarCom(certs().h.raiz.chave.get(), d);
             };
         },
         "assinatura", "A assinatura gerada não confere com o certificado.", ate5},
        {"assinatura vazia", dados(id, bom),
         [](auto& l) {
             l.respostaPergunta = true;
             l.assinar = [](size_t, std::span<const uint8_t>) -> qa::Result<Bytes> { return Bytes{}; };
         },
         "assinatura", "A assinatura gerada não confere com o certificado.", ate5},
    };
    for (const auto& c : casos) {
        LojaCompleta loja;
        loja.lista = certs().lista();
        c.preparar(loja);
        const auto res = host::assinar({"assinar", c.dados, kApp}, loja, 0xABCD);
        esperaFalha(res, c.codigo, c.erro, c.nome);
        EXPECT_EQ(loja.chamadas, c.chamadas) << c.nome;
    }
    // The case of the member names does not matter, and the success path is the same.
    LojaCompleta loja;
    loja.lista = certs().lista();
    loja.respostaPergunta = true;
    loja.assinar = assinaCerto;
    // Upper-case member names are accepted, and a missing "documento" does not stop a success.
    EXPECT_TRUE(
        host::assinar({"assinar", R"({"ID":")" + id + R"(","Hash_B64":")" + bom + "\"}", kApp}, loja, 0xABCD)
            .ok);
}

// ---------------------------------------------------------------- consent

// A refused question never reaches Assinar or AssinarVarios, whichever way the question is put
// and whichever way the batch would be signed.
TEST(Consentimento, RecusaNuncaAssina) {
    for (const bool rica : {true, false}) {
        for (const bool lote : {true, false}) {
            // Both the rich and the plain question are tried, each with one document and with a
            // batch. No signing script is set in any of them.
            std::unique_ptr<LojaRoteirizada> loja;
            if (rica) {
                auto l = std::make_unique<LojaCompleta>();
                l->respostaPergunta = false;
                loja = std::move(l);
            } else {
                loja = std::make_unique<LojaRoteirizada>();
                loja->respostaConfirmar = false;
            }
            loja->lista = certs().lista();
            // No signing script: any signing call fails the test loudly.
            const auto res =
                lote ? host::assinarLote(pedidoLote(certs().id(), resumos(3)), *loja, 0xABCD)
                     : host::assinar(pedidoAssinar(certs().id(), crypto::b64(resumo(1))), *loja, 0xABCD);
            // The same code and message come back whichever way the question was put.
            esperaFalha(res, "recusado", "A assinatura foi cancelada.", rica ? "rica" : "simples");
            EXPECT_EQ(loja->chamadas,
                      (std::vector<std::string>{"listar", rica ? "confirmarPergunta" : "confirmar"}));
        }
    }
}

TEST(Consentimento, AutorizacaoAssinaSoOQuePerguntouEUmaVez) {
    LojaCompleta loja;
    loja.respostaPergunta = true;
    const host::Certificado c{certs().titular.parsed(), std::nullopt, ""};
    const auto rs = resumos(2);
    std::vector<Bytes> recebidos;
    loja.assinarVarios = [&](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
        recebidos = r;
        // These are not real signatures, yet the first call below succeeds. assinarAutorizado
        // itself does not check signatures against the certificate.
        return std::vector<Bytes>(r.size(), Bytes{1});
    };
    auto a = host::autorizar(loja, 0xABCD, host::Pergunta{}, c, rs);
    ASSERT_TRUE(a);
    auto primeira = host::assinarAutorizado(std::move(*a), true);
    ASSERT_TRUE(primeira);
    EXPECT_EQ(recebidos, rs);
    // The authorisation was spent: signing with it again signs nothing.
    auto segunda = host::assinarAutorizado(std::move(*a), true);
    EXPECT_FALSE(segunda);
    EXPECT_EQ(std::count(loja.chamadas.begin(), loja.chamadas.end(), "assinarVarios"), 1);

    // When the question is refused, no authorisation is returned.
    loja.respostaPergunta = false;
    EXPECT_FALSE(host::autorizar(loja, 0xABCD, host::Pergunta{}, c, rs));
}

// A document name cannot fake the check code of its line: a right-to-left override followed by a
// reversed "[D4C3-B2A1]  contrato.pdf" would otherwise show the attacker's code at the end of the
// line, and a line separator would start a line of its own.
TEST(Perguntas, NomesNaoReordenamNemQuebramLinhas) {
    const std::string rlo = "\u202E";
    // The first name starts with a right-to-left override before a reversed name that holds a
    // code-shaped piece. The second holds a line separator, a copy of a list line and a
    // pop-directional-isolate.
    const std::vector<host::itemLote> itens = {{"", rlo + "[D4C3-B2A1]  fdp.otartnoc"},
                                               {"", "a.pdf\u2028  3. b.pdf  [1111-2222]\u2069"}};
    const std::vector<Bytes> rs = {Bytes{0xDE, 0xAD, 0xBE, 0xEF}, Bytes{0x01, 0x02, 0x03, 0x04}};
    // Format characters are removed, code-shaped pieces become ****-****, double spaces collapse
    // to one, and each name is wrapped by iso(). The real code follows each name after two spaces.
    EXPECT_EQ(host::listaDocumentos(itens, rs), "  1. " + iso("[****-****] fdp.otartnoc") +
                                                    "  [DEAD-BEEF]\n" + "  2. " +
                                                    iso("a.pdf 3. b.pdf [****-****]") + "  [0102-0304]");

    // No format character of a name's own is left; the only isolates are those around each name.
    const auto semFormatos = [](const host::Pergunta& p, size_t nomes) {
        for (const std::string& t : {p.Instrucao, p.Conteudo, p.Destaque}) {
            for (const std::string_view proibido : {"\u202E", "\u2028", "\u200F"}) {
                if (t.find(proibido) != std::string::npos) return false;
            }
        }
        const auto conta = [&p](std::string_view marca) {
            size_t n = 0;
            for (size_t i = p.Conteudo.find(marca); i != std::string::npos; i = p.Conteudo.find(marca, i + 1))
                ++n;
            return n;
        };
        return conta("\u202A") == nomes && conta("\u202C") == nomes;
    };
    const Bytes r = resumo(1);
    // Once the line separator becomes a space, "Site: outro" stays inside the document's isolate.
    // It cannot start a site line of its own.
    const host::Pergunta um = host::perguntaAssinar(rlo + "fdp.otartnoc\u2028Site: outro\u200F", kApp,
                                                    *certs().titular.parsed(), r);
    EXPECT_TRUE(semFormatos(um, 3)) << um.Conteudo;
    EXPECT_EQ(um.Conteudo, "Documento: " + iso("fdp.otartnoc Site: outro") +
                               "\nSite: " + iso("Quillar PDF para computador") +
                               "\nCertificado: " + iso("MARIA DA SILVA:12345678909"));
    const host::Pergunta lote = host::perguntaLote(itens, rs, kApp, *certs().titular.parsed());
    EXPECT_TRUE(semFormatos(lote, 4)) << lote.Conteudo;
}

// ---------------------------------------------------------------- "assinar_lote"

TEST(AssinarLote, TamanhosEListaDoDialogo) {
    const auto linha = [](size_t i, const Bytes& r) {
        return "  " + std::to_string(i) + ". " + iso("doc" + std::to_string(i) + ".pdf") + "  [" +
               host::CodigoConferencia(r) + "]";
    };
    // Up to 16 documents are all listed. Above 16, the first 15 are listed and then a count of the
    // rest. For example, 17 shows "… e mais 2 documentos" and 50 shows "… e mais 35 documentos".
    for (const size_t n : {1u, 16u, 17u, 50u}) {
        LojaCompleta loja;
        loja.lista = certs().lista();
        loja.respostaPergunta = true;
        loja.assinarVarios = [](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
            std::vector<Bytes> s;
            for (const auto& d : r) s.push_back(certs().assinar(d));
            return s;
        };
        const auto rs = resumos(n);
        const auto res = host::assinarLote(pedidoLote(certs().id(), rs), loja, 0xABCD);
        ASSERT_TRUE(res.ok) << n << ": " << res.erro;
        EXPECT_EQ(loja.chamadas, (std::vector<std::string>{"listar", "confirmarPergunta", "assinarVarios"}))
            << n;

        const json::Valor& assinaturas = *res.dados->membro("assinaturas_b64");
        ASSERT_EQ(assinaturas.itens.size(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(assinaturas.itens[i].texto, crypto::b64(certs().assinar(rs[i])));
        // The batch answer has exactly two members in this order. There is one signature per item,
        // in item order.
        EXPECT_EQ(res.dados->membros[0].first, "assinaturas_b64");
        EXPECT_EQ(res.dados->membros[1].first, "certificado_b64");
        EXPECT_EQ(res.dados->membros.size(), 2u);

        std::string lista;
        const size_t listados = n > 16 ? 15 : n;
        for (size_t i = 1; i <= listados; ++i) lista += (i > 1 ? "\n" : "") + linha(i, rs[i - 1]);
        if (n > 16) lista += "\n  … e mais " + std::to_string(n - 15) + " documentos";
        ASSERT_EQ(loja.perguntas.size(), 1u);
        const host::Pergunta& p = loja.perguntas[0];
        EXPECT_EQ(p.Titulo, "Quillar Assinador");
        EXPECT_EQ(p.Instrucao, "Assinar estes " + std::to_string(n) + " documentos?");
        EXPECT_EQ(p.Conteudo, "Site: " + iso("Quillar PDF para computador") +
                                  "\nCertificado: " + iso("MARIA DA SILVA:12345678909") + "\n\n" + lista);
        // A batch has no highlighted code. The codes are in the list, one per line.
        EXPECT_EQ(p.Destaque, "");
        EXPECT_EQ(p.Rodape,
                  "Confira se os códigos são os mesmos mostrados pelo Quillar PDF.\nSe o certificado tiver "
                  "senha ou PIN, ele será pedido em seguida.");
        EXPECT_EQ(p.BotaoSim, "Assinar");
        EXPECT_EQ(p.BotaoNao, "Cancelar");
        // Heard: the number of documents, who asks, the certificate, and each listed code spelled.
        std::string codigos;
        for (size_t i = 1; i <= listados; ++i)
            codigos += (i > 1 ? "; documento " : " documento ") + std::to_string(i) + ", " +
                       host::codigoSoletrado(host::CodigoConferencia(rs[i - 1]));
        if (n > 16) codigos += "; e mais " + std::to_string(n - 15) + " documentos";
        EXPECT_EQ(p.Anuncio, "Assinar estes " + std::to_string(n) + " documentos? Site: " +
                                 iso("Quillar PDF para computador") + ". Certificado: " +
                                 iso("MARIA DA SILVA:12345678909") + ". Códigos de conferência:" + codigos + ".");
    }
}

TEST(AssinarLote, NomesNaListaEResumosRepetidos) {
    std::vector<host::itemLote> itens = {{"", std::string(80, 'x')}, {"", ""}, {"", "a\tb"}};
    const std::vector<Bytes> rs = {resumo(1), resumo(1), Bytes{0xDE, 0xAD, 0xBE, 0xEF}};
    // A batch list cuts names at 70 characters, against 120 for one document. A tab becomes a
    // space and an empty name becomes "(sem nome)". Equal digests give equal codes.
    EXPECT_EQ(host::listaDocumentos(itens, rs),
              "  1. " + iso(std::string(70, 'x') + "…") + "  [" + host::CodigoConferencia(rs[0]) +
                  "]\n  2. " + iso("(sem nome)") + "  [" + host::CodigoConferencia(rs[0]) + "]\n  3. " +
                  iso("a b") + "  [DEAD-BEEF]");

    // Two items with the same digest are listed and signed twice.
    LojaCompleta loja;
    loja.lista = certs().lista();
    loja.respostaPergunta = true;
    std::vector<Bytes> recebidos;
    loja.assinarVarios = [&](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
        recebidos = r;
        std::vector<Bytes> s;
        for (const auto& d : r) s.push_back(certs().assinar(d));
        return s;
    };
    const auto res = host::assinarLote(pedidoLote(certs().id(), {resumo(5), resumo(5)}), loja, 0xABCD);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(recebidos, (std::vector<Bytes>{resumo(5), resumo(5)}));
    EXPECT_EQ(res.dados->membro("assinaturas_b64")->itens.size(), 2u);
}

TEST(AssinarLote, FalhasPassoAPasso) {
    const std::string id = certs().id();
    // ruim is the 1-based item whose hash is replaced by a 20-byte value, and 0 leaves all items
    // valid. The replacement finds the first match, which is the right one because resumos() gives
    // distinct digests.
    const auto lote = [&](size_t n, size_t ruim = 0, const std::string& i = "") {
        auto p = pedidoLote(i.empty() ? certs().id() : i, resumos(n));
        if (ruim) {
            const std::string alvo = crypto::b64(resumos(n)[ruim - 1]);
            p.Dados.replace(p.Dados.find(alvo), alvo.size(), crypto::b64(Bytes(20, 1)));
        }
        return p.Dados;
    };
    struct Caso {
        const char* nome;
        std::string dados;
        std::function<void(LojaCompleta&)> preparar;
        std::string codigo, erro;
        std::vector<std::string> chamadas;
    };
    const std::string invalido = "Pedido de assinatura em lote inválido.";
    // The calls expected when a batch stops at each step. No Assinar call is expected, because
    // LojaCompleta signs batches with AssinarVarios.
    const std::vector<std::string> ate4 = {"listar"}, ate6 = {"listar", "confirmarPergunta"},
                                   ate7 = {"listar", "confirmarPergunta", "assinarVarios"};
    const auto assinaTodos = [](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
        std::vector<Bytes> s;
        for (const auto& d : r) s.push_back(certs().assinar(d));
        return s;
    };
    // A broken structure gives the generic batch message. The count limit of 50 is checked before
    // the digests. A bad digest is reported by its 1-based position, and before the id is looked
    // up.
    const Caso casos[] = {
        {"sem dados", "", [](auto&) {}, "pedido", invalido, {}},
        {"itens vazio", R"({"id":"x","itens":[]})", [](auto&) {}, "pedido", invalido, {}},
        {"itens ausente", R"({"id":"x"})", [](auto&) {}, "pedido", invalido, {}},
        {"itens null", R"({"id":"x","itens":null})", [](auto&) {}, "pedido", invalido, {}},
        {"itens objeto", R"({"id":"x","itens":{}})", [](auto&) {}, "pedido", invalido, {}},
        {"item número", R"({"id":"x","itens":[1]})", [](auto&) {}, "pedido", invalido, {}},
        {"item com hash número",
         R"({"id":"x","itens":[{"hash_b64":1}]})",
         [](auto&) {},
         "pedido",
         invalido,
         {}},
        {"51 itens, antes dos resumos",
         lote(51, 1),
         [](auto&) {},
         "pedido",
         "O lote tem 51 documentos; o máximo é 50.",
         {}},
        {"segundo resumo de 20 bytes",
         lote(3, 2),
         [](auto&) {},
         "pedido",
         "O resumo do documento 2 é inválido.",
         {}},
        {"resumo ruim antes do id desconhecido",
         lote(3, 3, std::string(40, 'B')),
         [](auto&) {},
         "pedido",
         "O resumo do documento 3 é inválido.",
         {}},
        {"item null",
         R"({"id":"x","itens":[null]})",
         [](auto&) {},
         "pedido",
         "O resumo do documento 1 é inválido.",
         {}},
        {"loja ilegível", lote(2), [](auto& l) { l.lista = qa::fail(qa::plainError("x")); }, "loja",
         "Não foi possível ler os certificados deste computador.", ate4},
        {"id desconhecido", lote(2, 0, std::string(40, 'B')), [](auto&) {}, "certificado",
         "O certificado escolhido não está mais neste computador.", ate4},
        {"recusado", lote(2), [](auto& l) { l.respostaPergunta = false; }, "recusado",
         "A assinatura foi cancelada.", ate6},
        {"token removido", lote(2),
         [](auto& l) {
             l.respostaPergunta = true;
             l.assinarVarios = [](const std::vector<Bytes>&) -> qa::Result<std::vector<Bytes>> {
                 return qa::fail(certstore::withWindowsStatus(std::make_shared<certstore::errCode>(uint64_t{qa::winstatus::kScardWRemovedCard})));
             };
         },
         "token_ausente", "O token ou cartão não foi encontrado. Conecte-o e tente de novo.", ate7},
        {"menos assinaturas que itens", lote(3),
         [&](auto& l) {
             l.respostaPergunta = true;
             l.assinarVarios = [&](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
                 auto s = *assinaTodos(r);
                 s.pop_back();
                 return s;
             };
         },
         "assinatura", "Uma assinatura gerada não confere com o certificado.", ate7},
        {"uma assinatura trocada", lote(3),
         [&](auto& l) {
             l.respostaPergunta = true;
             l.assinarVarios = [&](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
                 auto s = *assinaTodos(r);
                 // Each signature is checked against its own item. Swapping two valid signatures
                 // fails, just as a missing one does.
                 std::swap(s[1], s[2]);
                 return s;
             };
         },
         "assinatura", "Uma assinatura gerada não confere com o certificado.", ate7},
    };
    for (const auto& c : casos) {
        LojaCompleta loja;
        loja.lista = certs().lista();
        c.preparar(loja);
        const auto res = host::assinarLote({"assinar_lote", c.dados, kApp}, loja, 0xABCD);
        esperaFalha(res, c.codigo, c.erro, c.nome);
        EXPECT_EQ(loja.chamadas, c.chamadas) << c.nome;
    }

    // Extra signatures beyond the items are ignored.
    LojaCompleta loja;
    loja.lista = certs().lista();
    loja.respostaPergunta = true;
    loja.assinarVarios = [&](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
        auto s = *assinaTodos(r);
        s.push_back(Bytes{1, 2, 3});
        return s;
    };
    const auto res = host::assinarLote({"assinar_lote", lote(2), kApp}, loja, 0xABCD);
    ASSERT_TRUE(res.ok) << res.erro;
    EXPECT_EQ(res.dados->membro("assinaturas_b64")->itens.size(), 2u);
}

// A Loja without batch signing signs item by item and stops at the first failure.
TEST(AssinarLote, UmPorUmSemAssinadorEmLote) {
    const auto rs = resumos(4);
    LojaRoteirizada loja;
    loja.lista = certs().lista();
    loja.respostaConfirmar = true;
    std::vector<Bytes> assinados;
    loja.assinar = [&](size_t n, std::span<const uint8_t> d) -> qa::Result<Bytes> {
        assinados.emplace_back(d.begin(), d.end());
        // The third call (n == 2) fails. The fourth digest is never sent, so the loop stops at the
        // first failure.
        if (n == 2)
            return qa::fail(
                certstore::withWindowsStatus(std::make_shared<certstore::securityStatus>(uint64_t{qa::winstatus::kScardWChvBlocked})));
        return certs().assinar(d);
    };
    const auto res = host::assinarLote(pedidoLote(certs().id(), rs), loja, 0xABCD);
    esperaFalha(res, "pin_bloqueado",
                "O PIN do token está bloqueado. Desbloqueie com o PUK no programa do fabricante.",
                "terceiro falha");
    EXPECT_EQ(assinados, (std::vector<Bytes>{rs[0], rs[1], rs[2]}));
    ASSERT_EQ(loja.confirmacoes.size(), 1u);
    // Without the rich question, the batch question goes through Confirmar as plain text.
    EXPECT_TRUE(loja.confirmacoes[0].second.starts_with("Assinar estes 4 documentos?\n\nSite: "))
        << loja.confirmacoes[0].second;

    // Clearing the calls restarts the count that n is taken from.
    loja.chamadas.clear();
    assinados.clear();
    loja.assinar = [&](size_t, std::span<const uint8_t> d) -> qa::Result<Bytes> {
        assinados.emplace_back(d.begin(), d.end());
        return certs().assinar(d);
    };
    const auto ok = host::assinarLote(pedidoLote(certs().id(), rs), loja, 0xABCD);
    ASSERT_TRUE(ok.ok) << ok.erro;
    EXPECT_EQ(assinados, rs);
}

// The handlers over the Linux stand-in store with a real key, as host mode runs them.
TEST(Assinar, PelaLojaSubstituta) {
    certificados::LojaTemporaria temporaria;
    const auto& c = certs();
    // A null return means the item was added. The holder is added with its key, while the root and
    // intermediate are added without one.
    ASSERT_EQ(certstore::standin::addPem(c.h.raiz.pem, "", ""), nullptr);
    ASSERT_EQ(certstore::standin::addPem(c.h.intermediaria.pem, "", ""), nullptr);
    ASSERT_EQ(certstore::standin::addPem(c.titular.pem, c.titular.chavePem, ""), nullptr);
    // The rich question always accepts, and the plain one fails the test. lojaCertstore therefore
    // asks through the rich question.
    host::lojaCertstore loja(
        certstore::Open, host::Dialogos{[](uint64_t, const host::Pergunta&, host::Padrao) {
                                            return std::optional<bool>(true);
                                        },
                                        [](uint64_t, const std::string&, const std::string&, host::Padrao) {
                                            ADD_FAILURE() << "a pergunta simples não devia aparecer";
                                            return false;
                                        }});
    std::string id = c.id();
    for (char& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const Bytes r = resumo(7);
    const auto um = host::assinar(pedidoAssinar(id, crypto::b64(r)), loja, 1);
    ASSERT_TRUE(um.ok) << um.erro;
    EXPECT_EQ(um.dados->membro("assinatura_b64")->texto,
              crypto::b64(c.assinar(r)));  // PKCS #1 v1.5 is deterministic

    const auto rs = resumos(5);
    const auto lote = host::assinarLote(pedidoLote(c.id(), rs), loja, 1);
    ASSERT_TRUE(lote.ok) << lote.erro;
    const auto& assinaturas = lote.dados->membro("assinaturas_b64")->itens;
    ASSERT_EQ(assinaturas.size(), rs.size());
    for (size_t i = 0; i < rs.size(); ++i) EXPECT_EQ(assinaturas[i].texto, crypto::b64(c.assinar(rs[i])));

    // The key goes away between the listing and the signature: the stand-in's status is classified.
    auto lista = loja.Listar();
    ASSERT_TRUE(lista);
    // Every key file in the store folder is deleted after listing, while the certificate listed
    // earlier is still held.
    for (const auto& f : std::filesystem::directory_iterator(certstore::standin::storeFolder())) {
        if (f.path().extension() == ".key") std::filesystem::remove(f.path());
    }
    // Signing with the certificate listed before the deletion fails, and that failure is
    // classified as "chave_ausente".
    auto semChave = loja.Assinar(lista->front(), r);
    ASSERT_FALSE(semChave);
    esperaFalha(host::erroDeAssinatura(semChave.error()), "chave_ausente",
                "A chave deste certificado não está disponível (token desconectado ou certificado sem chave "
                "privada).",
                "chave removida");
    // And the next request no longer finds the certificate at all.
    esperaFalha(host::assinar(pedidoAssinar(c.id(), crypto::b64(r)), loja, 1), "certificado",
                "O certificado escolhido não está mais neste computador.", "loja sem a chave");
}

// ---------------------------------------------------------------- names that imitate the question

// A name may carry a copy of the check code the page shows, padded with spaces and characters that
// show as nothing, or drawn with look-alike letters: runs of blank collapse to one space and every
// piece shaped like a check code is masked, so the question holds one code per document.
TEST(Perguntas, NomesNaoImitamOCodigo) {
    // Each pair holds a name and what the question shows for it, with a limit of 120.
    const std::pair<std::string, std::string> casos[] = {
        {"Código de conferência: 1A2B-3C4D", "Código de conferência: ****-****"},
        {"contrato\u200B\u200B\u200B\u200B.pdf   \u3164  x", "contrato .pdf x"},  // invisible runs: one space
        {"Código de conferência:\u2800\u2800\u200B1A2B\u200B-\u200B3C4D", "Código de conferência: **** - ****"},
        {"1A2B\u034F-3C4D", "**** -****"},                         // a grapheme joiner beside the dash
        {"1a2b\u2013 3c4d", "****\u2013 ****"},                    // lower case, an en dash
        {"\uFF11\uFF21\uFF12\uFF22-\uFF13\uFF23\uFF14\uFF24", "****-****"},  // full width
        {"1\u0410\u04152-3\u0421\u04150", "****-****"},            // Cyrillic capitals for A, E, C
        {"IA2B-3C4O", "****-****"},                                // I for 1, O for 0
        {"1\u0332A2B-3C4D", "****-****"},                          // a mark drawn on a digit
        {"x1A2B-3C4Dy", "x****-****y"},                            // inside a longer word
        {"1 A 2 B, 3 C 4 D", "* * * *, * * * *"},                  // spelled, as a screen reader hears it
        {"1 A 2 B 3 C 4 D", "* * * * * * * *"},
        {"relatório 2024-2025.pdf", "relatório ****-****.pdf"},   // a range of years has the shape too
        // Not the shape of a code: kept.
        {"Nota 123-4567", "Nota 123-4567"},
        {"guarda-chuva.pdf", "guarda-chuva.pdf"},
        {"1A2B3C4D", "1A2B3C4D"},
        {"ABCD - - 1234", "ABCD - - 1234"},
        {"João Ávila, “cópia” nº 2.pdf", "João Ávila, “cópia” nº 2.pdf"},
        {"\u200B \u200B", "(sem nome)"},
    };
    for (const auto& [nome, esperado] : casos) EXPECT_EQ(host::nomeNaPergunta(nome, 120), esperado) << nome;

    // The whole question: however the name imitates it, the code appears once, in its own line.
    const Bytes r = Bytes{0x1A, 0x2B, 0x3C, 0x4D, 0x00};
    const host::Pergunta p =
        host::perguntaAssinar("Código de conferência:\u200B\u200B1A2B-3C4D", kApp, *certs().titular.parsed(), r);
    const std::string tudo = p.Conteudo + "\n" + p.Destaque + "\n" + p.Anuncio;
    // find and rfind agree, so the code appears exactly once across the content, the highlight and
    // the spoken text. The next line shows that one occurrence is the highlight.
    EXPECT_EQ(tudo.find("1A2B-3C4D"), tudo.rfind("1A2B-3C4D")) << tudo;
    EXPECT_EQ(p.Destaque, "Código de conferência: 1A2B-3C4D");
    EXPECT_EQ(p.Anuncio.find("1 A 2 B, 3 C 4 D"), p.Anuncio.rfind("1 A 2 B, 3 C 4 D")) << p.Anuncio;
    // A name written the way the spelled code sounds is masked too. The spoken text then holds the
    // spelled code only once.
    const host::Pergunta falado = host::perguntaAssinar("1 A 2 B, 3 C 4 D", kApp, *certs().titular.parsed(), r);
    EXPECT_EQ(falado.Anuncio.find("1 A 2 B, 3 C 4 D"), falado.Anuncio.rfind("1 A 2 B, 3 C 4 D")) << falado.Anuncio;
}

TEST(Perguntas, CodigoSoletrado) {
    // Characters are separated by spaces and the dash becomes ", ". "?" stays as it is.
    EXPECT_EQ(host::codigoSoletrado("1A2B-3C4D"), "1 A 2 B, 3 C 4 D");
    EXPECT_EQ(host::codigoSoletrado("?"), "?");
}

// ---------------------------------------------------------------- a refusal pauses signing requests

// The time the host reads, moved on by hand.
std::chrono::steady_clock::time_point relogio;
std::chrono::steady_clock::time_point agoraDeTeste() { return relogio; }

// Input that arrives in parts: a part can be read once the one before it has been read through, and
// its arrival moves the clock on by its delay. Within a part, every frame is already waiting.
class FluxoEmPartes final : public host::Fluxo {
public:
    explicit FluxoEmPartes(std::vector<std::pair<std::chrono::milliseconds, std::string>> partes)
        : partes_(std::move(partes)) {}
    long ler(void* destino, size_t n) override {
        // A finished part is passed only when the reader asks for more. Only then does the clock
        // move on by the next part's delay, so all frames of a part arrive at the same moment.
        while (parte_ < partes_.size() && pos_ == partes_[parte_].second.size()) {
            ++parte_;
            pos_ = 0;
            if (parte_ < partes_.size()) relogio += partes_[parte_].first;
        }
        // Returning 0 after the last part ends the input.
        if (parte_ >= partes_.size()) return 0;
        const std::string& p = partes_[parte_].second;
        const size_t k = std::min(n, p.size() - pos_);
        std::copy_n(p.data() + pos_, k, static_cast<char*>(destino));
        pos_ += k;
        return static_cast<long>(k);
    }
    bool escrever(const void*, size_t) override { return false; }
    // Reports only bytes left in the current part. A later part is not waiting until the one
    // before it has been read through.
    bool temDados() override { return parte_ < partes_.size() && pos_ < partes_[parte_].second.size(); }

private:
    std::vector<std::pair<std::chrono::milliseconds, std::string>> partes_;
    size_t parte_ = 0, pos_ = 0;
};

class Saida final : public host::Fluxo {
public:
    long ler(void*, size_t) override { return -1; }
    bool escrever(const void* origem, size_t n) override {
        bytes.append(static_cast<const char*>(origem), n);
        return true;
    }
    // The "codigo" of every answer, "ok" for a success.
    std::vector<std::string> codigos() const {
        std::vector<std::string> r;
        for (size_t pos = 0; pos + 4 <= bytes.size();) {
            const uint32_t n = static_cast<uint8_t>(bytes[pos]) | (static_cast<uint8_t>(bytes[pos + 1]) << 8) |
                               (static_cast<uint8_t>(bytes[pos + 2]) << 16) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 3])) << 24);
            const auto v = json::ler(std::string_view(bytes).substr(pos + 4, n));
            const json::Valor* codigo = v ? v->membro("codigo") : nullptr;
            r.push_back(codigo ? codigo->texto : "ok");
            pos += 4 + n;
        }
        return r;
    }
    std::string bytes;
};

// Frames a request in the same way: a 4-byte little-endian length, then the JSON body.
std::string quadroDe(const host::Pedido& p) {
    const std::string corpo = R"({"acao":")" + p.Acao + R"(","origem":")" + p.Origem + R"(","dados":)" + p.Dados + "}";
    std::string q(4, '\0');
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = static_cast<char>((corpo.size() >> (8 * i)) & 0xFF);
    return q + corpo;
}

TEST(RecusaEmSequencia, PedidosNaFilaENovosLogoDepoisSaoRecusadosSemPergunta) {
    using ms = std::chrono::milliseconds;
    const std::string assinar = quadroDe(pedidoAssinar(certs().id(), crypto::b64(resumo(1))));
    const std::string lote = quadroDe(pedidoLote(certs().id(), resumos(2)));
    const std::string ping = quadroDe({"ping", "{}", kApp});
    struct Caso {
        const char* nome;
        bool aceita;
        std::vector<std::pair<ms, std::string>> partes;
        size_t perguntas;
        std::vector<std::string> codigos;
    } casos[] = {
        {"a fila inteira depois da recusa", false, {{ms(0), assinar + assinar + lote + ping + assinar}},
         1, {"recusado", "recusado", "recusado", "ok", "recusado"}},
        {"um novo pedido 4 s depois", false, {{ms(0), assinar}, {ms(4000), assinar + lote}},
         1, {"recusado", "recusado", "recusado"}},
        {"a fila, e um novo 4,9 s depois", false, {{ms(0), assinar + assinar}, {ms(4900), assinar}},
         1, {"recusado", "recusado", "recusado"}},
        {"um novo pedido 5 s depois pergunta de novo", false,
         {{ms(0), assinar + assinar}, {ms(5000), assinar + assinar}},
         2, {"recusado", "recusado", "recusado", "recusado"}},
        {"aceitar não pausa nada", true, {{ms(0), assinar + assinar}, {ms(100), lote}},
         3, {"ok", "ok", "ok"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        LojaCompleta loja;
        loja.lista = certs().lista();
        loja.respostaPergunta = c.aceita;
        loja.assinar = [](size_t, std::span<const uint8_t> d) { return certs().assinar(d); };
        loja.assinarVarios = [](const std::vector<Bytes>& r) -> qa::Result<std::vector<Bytes>> {
            std::vector<Bytes> s;
            for (const auto& d : r) s.push_back(certs().assinar(d));
            return s;
        };
        // A fixed start, so that each part's delay is measured from a known time.
        relogio = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        teste::Troca trocaRelogio(host::agora, agoraDeTeste);
        FluxoEmPartes entrada(c.partes);
        Saida saida;
        // Serves frames until the input returns 0. The questions counted and the answer codes are
        // then compared with the case.
        host::atender(entrada, saida, loja, 0xABCD);
        EXPECT_EQ(loja.perguntas.size(), c.perguntas);
        EXPECT_EQ(saida.codigos(), c.codigos);
    }
}

}  // namespace
