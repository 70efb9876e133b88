// "assinar" and "assinar_lote" in the "cms" format: the members that ask for it and their faults,
// what the key is given to sign, the question's line, and the containers, which OpenSSL's CMS code
// (in this process) verifies over the documents themselves.
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>

#include "host/assinar.hpp"
#include "host/impressao.hpp"
#include "support/assinar_openssl.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace {

using qa::Bytes;

// Origin sent as the third field of every request in this file.
constexpr const char* kApp = "app://quillar-pdf-desktop";
// Default policy identifier for politica(). It is also the text that the single-document
// question's last line must end with when this policy is given.
constexpr const char* kAdRb = "2.16.76.1.7.1.1.2.3";

using teste::assinarCom;

// Creates one hierarchy and a holder certificate issued from it, and builds from them what the
// handlers see. certificado() returns the holder with a chain of holder, intermediate and root.
// id() is the holder's impressao, which every request body here sends as "id".
struct Certificados {
    certificados::Hierarquia h = certificados::hierarquia(true, "CMS host");
    certificados::Emitido titular = certificados::titular(h, "MARIA DA SILVA:12345678909", 77);
    host::Certificado certificado() const {
        return {titular.parsed(), std::vector<x509::CertificatePtr>{titular.parsed(), h.intermediaria.parsed(),
                                                                    h.raiz.parsed()},
                "NSS Certificate DB"};
    }
    std::string id() const { return host::impressao(*titular.parsed()); }
};

// Function-local static, so the keys and certificates are made once per process. Every Loja and
// helper below then signs and checks with the same holder key.
const Certificados& certs() {
    static const Certificados c;
    return c;
}

// A Loja that signs with the holder's key and records what it was given. With `emLote` it also
// offers batch signing.
class LojaQueAssina : public host::Loja, public host::ConfirmadorRico {
public:
    // Every call in the order it arrived. The tests compare the whole vector, so both an extra
    // call and a missing call fail.
    std::vector<std::string> chamadas;
    // What each signing call was given, in call order, from both Assinar and AssinarVarios. Entry
    // i therefore matches document i of a batch.
    std::vector<Bytes> recebidos;
    std::vector<host::Pergunta> perguntas;
    // The answer ConfirmarPergunta gives. Set it to false to stop a request at the question,
    // before any signing.
    bool aceitar = true;
    // When set, the first byte is flipped before signing. The signature then covers bytes other
    // than those the handler asked for.
    bool estragar = false;  // sign something else

    // Returns the single holder certificate, so a request carrying certs().id() always finds it.
    qa::Result<std::vector<host::Certificado>> Listar() override {
        chamadas.push_back("listar");
        return std::vector<host::Certificado>{certs().certificado()};
    }
    // This Loja also offers the rich question. The handlers are expected to use that one, so
    // reaching the plain question fails the test.
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        ADD_FAILURE() << "pergunta simples";
        return false;
    }
    bool ConfirmarPergunta(uint64_t, const host::Pergunta& p) override {
        chamadas.push_back("confirmarPergunta");
        perguntas.push_back(p);
        return aceitar;
    }
    // Records the original digest before signing a copy. recebidos keeps what the handler asked
    // for even when estragar changes the signed bytes.
    qa::Result<Bytes> Assinar(const host::Certificado&, std::span<const uint8_t> resumo) override {
        chamadas.push_back("assinar");
        recebidos.emplace_back(resumo.begin(), resumo.end());
        Bytes r(resumo.begin(), resumo.end());
        if (estragar) r[0] ^= 1;
        return assinarCom(certs().titular.chave.get(), r);
    }
};

// Adds batch signing. A test can tell which path the handler took from whether the last recorded
// call is "assinarVarios" or "assinar".
class LojaEmLote final : public LojaQueAssina, public host::AssinadorEmLote {
public:
    // Returns one signature per input, in the same order. Each input is also appended to
    // recebidos, so the two lists stay aligned by index.
    qa::Result<std::vector<Bytes>> AssinarVarios(const host::Certificado&, const std::vector<Bytes>& rs) override {
        chamadas.push_back("assinarVarios");
        std::vector<Bytes> s;
        for (const Bytes& r : rs) {
            recebidos.push_back(r);
            s.push_back(assinarCom(certs().titular.chave.get(), r));
        }
        return s;
    }
};

// Each i gives different document bytes. The em dash makes the text UTF-8 rather than plain ASCII.
Bytes doc(int i) {
    const std::string s = "Documento " + std::to_string(i) + " — contrato de teste\n";
    return Bytes(s.begin(), s.end());
}
// Base64 of the SHA-256 of the document, the form that "hash_b64" takes in the requests.
std::string resumoB64(const Bytes& d) { return crypto::b64(crypto::sha256(d)); }

// Builds the request JSON by hand. extra is spliced in just before the closing brace, so it must
// begin with a comma, as in R"(,"formato":"cms")". The default document is doc(0), so the result
// verifies with verificaCms(..., doc(0)).
std::string dadosAssinar(const std::string& extra, const Bytes& documento = doc(0)) {
    return R"({"id":")" + certs().id() + R"(","hash_b64":")" + resumoB64(documento) +
           R"(","documento":"contrato.pdf")" + extra + "}";
}
// Item i carries the hash of doc(i) and the name doc<i>.pdf. The i-th container therefore verifies
// only over doc(i). extra follows the itens array.
std::string dadosLote(size_t n, const std::string& extra) {
    std::string itens;
    for (size_t i = 0; i < n; ++i) {
        itens += std::string(i ? "," : "") + R"({"hash_b64":")" + resumoB64(doc(static_cast<int>(i))) +
                 R"(","documento":"doc)" + std::to_string(i) + R"(.pdf"})";
    }
    return R"({"id":")" + certs().id() + R"(","itens":[)" + itens + "]" + extra + "}";
}

// Exactly 32 bytes, the size "politica.hash_b64" must decode to. The malformed cases use a 20-byte
// value and a 43-character cut of this text to fall short.
const std::string kHashPolitica = crypto::b64(Bytes(32, 0x5A));
// Returns the member with its leading comma. "uri" is written only when it is non-empty, so the
// default call leaves it out.
std::string politica(const std::string& oid = kAdRb, const std::string& hash = kHashPolitica,
                     const std::string& uri = "") {
    return R"(,"politica":{"oid":")" + oid + R"(","hash_b64":")" + hash + "\"" +
           (uri.empty() ? "" : R"(,"uri":")" + uri + "\"") + "}";
}

using Cms = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
// Returns a null handle when the Base64 is bad or the DER does not parse. Every caller treats that
// as a failed check.
Cms lerCms(const std::string& b64) {
    const auto der = crypto::b64Decode(b64);
    if (!der) return Cms(nullptr, CMS_ContentInfo_free);
    const unsigned char* p = der->data();
    return Cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der->size())), CMS_ContentInfo_free);
}

// OpenSSL's verdict on the container over the document, trusting only the root.
bool verificaCms(const std::string& b64, const Bytes& documento) {
    Cms c = lerCms(b64);
    if (!c) return false;
    // Only the root is trusted. The intermediate must come from the certificates inside the
    // container, because no extra certificates are passed to CMS_verify.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> loja(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(loja.get(), certs().h.raiz.x.get());
    std::unique_ptr<BIO, decltype(&BIO_free)> conteudo(
        BIO_new_mem_buf(documento.data(), static_cast<int>(documento.size())), BIO_free);
    // The document is passed as detached content. CMS_BINARY keeps OpenSSL from converting line
    // endings, so the exact bytes are hashed. CMS_verify returns 1 only when both the chain and
    // the signature check out.
    return CMS_verify(c.get(), nullptr, loja.get(), conteudo.get(), nullptr, CMS_BINARY) == 1;
}

// The DER signed attributes inside the container, with their SET tag (what was signed).
Bytes atributosDe(const std::string& b64) {
    // Walked to the SignerInfo's [0], which is the signed SET under another tag.
    const auto der = *crypto::b64Decode(b64);
    namespace d = x509::der;
    // Each next() returns one TLV, and its content is read with a fresh Reader. The fixed skips
    // follow the layout these handlers produce, including the [0] certificates field.
    d::Reader r(der);
    auto ci = r.next();
    if (!ci) return {};
    d::Reader ciIn(ci->content);
    ciIn.next();                                // contentType
    auto explicit0 = ciIn.next();               // [0]
    d::Reader e0(explicit0->content);
    auto sd = e0.next();
    d::Reader sdIn(sd->content);
    for (int i = 0; i < 4; ++i) sdIn.next();    // version, digestAlgorithms, encapContentInfo, [0] certificates
    auto infos = sdIn.next();
    d::Reader infosIn(infos->content);
    auto si2 = infosIn.next();
    d::Reader siIn(si2->content);
    for (int i = 0; i < 3; ++i) siIn.next();    // version, sid, digestAlgorithm
    auto attrs = siIn.next();
    Bytes b(attrs->whole.begin(), attrs->whole.end());
    // With the SET tag restored, hashing these bytes gives the digest the key was asked to sign.
    // The tests below compare against that digest.
    b[0] = d::tag::set;
    return b;
}

// Reads the signingTime attribute of the first signer. It returns nullopt when the attribute is
// absent, which the PAdES test relies on, and also when the value is not a UTCTime.
std::optional<int64_t> horaDe(const std::string& b64) {
    Cms c = lerCms(b64);
    if (!c) return std::nullopt;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(c.get()), 0);
    const int i = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (i < 0) return std::nullopt;
    ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, i), 0);
    if (!t || t->type != V_ASN1_UTCTIME) return std::nullopt;
    const ASN1_STRING* s = t->value.utctime;
    const auto tempo = x509::der::time(x509::der::tag::utcTime,
                                        std::span(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s))));
    return tempo ? std::optional<int64_t>(*tempo) : std::nullopt;
}

// Whole seconds since the epoch. The signing time has second precision, so a time taken between
// two such readings must satisfy antes <= hora <= depois.
int64_t agora() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Member names in stored order. The tests compare these ordered lists, so they check member order
// as well as presence.
std::vector<std::string> nomes(const json::Valor& dados) {
    std::vector<std::string> n;
    for (const auto& [nome, v] : dados.membros) n.push_back(nome);
    return n;
}

// Malformed members are refused before any certificate is read, with a message naming the member.
TEST(AssinarCms, MembrosMalformados) {
    const std::string formatoRuim = R"(O membro "formato" é inválido: use "pkcs1" ou "cms".)";
    const std::string perfilRuim = R"(O membro "perfil" é inválido: use "cades" ou "pades".)";
    const std::string politicaRuim =
        R"(O membro "politica" é inválido: use um objeto com "oid", "hash_b64" e, se quiser, "uri".)";
    const std::string oidRuim =
        R"(O membro "politica.oid" é inválido: use o identificador da política em números separados por pontos (por exemplo 2.16.76.1.7.1.1.2.3).)";
    const std::string hashRuim =
        R"(O membro "politica.hash_b64" é inválido: use o SHA-256 do documento da política (32 bytes) em Base64.)";
    const std::string uriRuim =
        R"(O membro "politica.uri" é inválido: use um endereço http ou https de até 200 caracteres.)";
    const std::string cms = R"(,"formato":"cms")";
    // "1" followed by nineteen ".1" is an identifier of 20 arcs. It is accepted below. Adding one
    // more ".1" makes 21 arcs, which is refused.
    const std::string arcos20 = "1" + [] {
        std::string s;
        for (int i = 0; i < 19; ++i) s += ".1";
        return s;
    }();
    const std::pair<std::string, std::string> casos[] = {
        {R"(,"formato":"CMS")", formatoRuim},
        {R"(,"formato":"pkcs7")", formatoRuim},
        {R"(,"formato":1)", formatoRuim},
        {R"(,"formato":["cms"])", formatoRuim},
        {R"(,"formato":"")", formatoRuim},
        {cms + R"(,"perfil":"xades")", perfilRuim},
        {cms + R"(,"perfil":true)", perfilRuim},
        {R"(,"perfil":"pades")", R"(O membro "perfil" só vale com "formato": "cms".)"},
        {R"(,"formato":"pkcs1","perfil":"cades")", R"(O membro "perfil" só vale com "formato": "cms".)"},
        {politica(), R"(O membro "politica" só vale com "formato": "cms".)"},
        {cms + R"(,"politica":"2.16.76.1.7.1.1.2.3")", politicaRuim},
        {cms + R"(,"politica":[])", politicaRuim},
        {cms + R"(,"politica":{})", oidRuim},
        {cms + R"(,"politica":{"oid":1,"hash_b64":")" + kHashPolitica + "\"}", oidRuim},
        {cms + politica("3.1"), oidRuim},
        {cms + politica("2.16.076.1"), oidRuim},
        {cms + politica("2"), oidRuim},
        {cms + politica("1.40.1"), oidRuim},
        {cms + politica(arcos20 + ".1"), oidRuim},
        {cms + politica("2.16.76.1.7.1.1.2.3 "), oidRuim},
        {cms + R"(,"politica":{"oid":")" + std::string(kAdRb) + "\"}", hashRuim},
        {cms + politica(kAdRb, crypto::b64(Bytes(20, 1))), hashRuim},
        {cms + politica(kAdRb, kHashPolitica.substr(0, 43)), hashRuim},
        {cms + politica(kAdRb, kHashPolitica, "ftp://icp.example/p.der"), uriRuim},
        {cms + politica(kAdRb, kHashPolitica, "https://"), uriRuim},
        {cms + politica(kAdRb, kHashPolitica, "https:///p"), uriRuim},
        {cms + politica(kAdRb, kHashPolitica, "https://a b/p"), uriRuim},
        {cms + politica(kAdRb, kHashPolitica, "https://icp.example/pol\u00edtica.der"), uriRuim},
        {cms + politica(kAdRb, kHashPolitica, "https://e.x/" + std::string(189, 'p')), uriRuim},
        {cms + R"(,"politica":{"oid":")" + std::string(kAdRb) + R"(","hash_b64":")" + kHashPolitica +
             R"(","uri":5})",
         uriRuim},
    };
    // Every case is sent both as one document and as a batch of two, and must give the same
    // message. An empty chamadas shows the refusal came before Listar.
    for (const auto& [extra, mensagem] : casos) {
        for (const bool lote : {false, true}) {
            LojaQueAssina loja;
            const auto res = lote ? host::assinarLote({"assinar_lote", dadosLote(2, extra), kApp}, loja, 1)
                                  : host::assinar({"assinar", dadosAssinar(extra), kApp}, loja, 1);
            EXPECT_FALSE(res.ok) << extra;
            EXPECT_EQ(res.codigo, "pedido") << extra;
            EXPECT_EQ(res.erro, mensagem) << extra << (lote ? " (lote)" : "");
            EXPECT_TRUE(loja.chamadas.empty()) << extra;
        }
    }
    // A malformed format is found even when the digest is bad too, and no certificate is read;
    // the limits themselves are accepted.
    LojaQueAssina loja;
    const auto res = host::assinar(
        {"assinar", R"({"id":"x","hash_b64":"AAAA","formato":"x"})", kApp}, loja, 1);
    EXPECT_EQ(res.erro, formatoRuim);
    // Refusing the question makes the boundary cases end with "recusado". That shows they passed
    // validation and reached the question, and nothing was signed.
    loja.aceitar = false;
    // The accepted limits are 20 arcs, a URI of exactly 200 characters (12 plus 188), and an
    // upper-case scheme with a query and a fragment.
    for (const std::string& ok : {cms + politica(arcos20),
                                  cms + politica(kAdRb, kHashPolitica, "https://e.x/" + std::string(188, 'p')),
                                  cms + politica(kAdRb, kHashPolitica, "HTTP://icp.example/p?v=2.3#x")}) {
        EXPECT_EQ(host::assinar({"assinar", dadosAssinar(ok), kApp}, loja, 1).codigo, "recusado") << ok;
    }
}

// Without the new members, with them null, or with "formato": "pkcs1", the answer is the same text.
TEST(AssinarCms, SemFormatoARespostaNaoMuda) {
    // Returns the written answer and the question text, for one document or for three. LojaEmLote
    // makes the batch case go through AssinarVarios.
    const auto responde = [](const std::string& extra, bool lote) {
        LojaEmLote loja;
        const auto r = lote ? host::assinarLote({"assinar_lote", dadosLote(3, extra), kApp}, loja, 1)
                            : host::assinar({"assinar", dadosAssinar(extra), kApp}, loja, 1);
        EXPECT_TRUE(r.ok) << r.erro;
        EXPECT_EQ(loja.perguntas.size(), 1u);
        return std::make_pair(r.dados ? json::escrever(*r.dados) : "",
                              loja.perguntas.empty() ? "" : loja.perguntas[0].Conteudo);
    };
    for (const bool lote : {false, true}) {
        const auto base = responde("", lote);
        EXPECT_EQ(base.first.find("cms_b64"), std::string::npos);
        // "Formato" with a capital letter shows that member names are matched without regard to
        // case. "pkcs1" gives the same answer as sending no format at all.
        for (const std::string extra : {R"(,"formato":null,"perfil":null,"politica":null)", R"(,"formato":"pkcs1")",
                                        R"(,"Formato":"pkcs1","perfil":null)"}) {
            EXPECT_EQ(responde(extra, lote), base) << extra;
        }
    }
}

TEST(AssinarCms, UmDocumentoCadesComPolitica) {
    LojaQueAssina loja;
    const Bytes documento = doc(0);
    // Readings taken before and after the call bound the signing time written into the container.
    const int64_t antes = agora();
    const auto res = host::assinar(
        {"assinar", dadosAssinar(R"(,"formato":"cms")" + politica(kAdRb, kHashPolitica, "https://icp.example/ad-rb.der")),
         kApp},
        loja, 1);
    const int64_t depois = agora();
    ASSERT_TRUE(res.ok) << res.erro;
    EXPECT_EQ(loja.chamadas, (std::vector<std::string>{"listar", "confirmarPergunta", "assinar"}));
    // The container is added as a third member, after the two members that a plain answer already
    // has.
    EXPECT_EQ(nomes(*res.dados), (std::vector<std::string>{"assinatura_b64", "certificado_b64", "cms_b64"}));
    const std::string cms = res.dados->membro("cms_b64")->texto;

    // The question shows the document's check code and one line for the format.
    ASSERT_EQ(loja.perguntas.size(), 1u);
    const host::Pergunta& p = loja.perguntas[0];
    // The check code comes from the SHA-256 of the document, that is, the decoded hash_b64. It
    // does not come from the digest of the signed attributes that the key receives.
    EXPECT_EQ(p.Destaque, "Código de conferência: " + host::CodigoConferencia(crypto::sha256(documento)));
    EXPECT_TRUE(p.Conteudo.ends_with("\nFormato: CAdES, política 2.16.76.1.7.1.1.2.3")) << p.Conteudo;

    // The key signed SHA-256 of the signed attributes, never the document's digest itself.
    const Bytes atributos = atributosDe(cms);
    ASSERT_EQ(loja.recebidos.size(), 1u);
    const auto h = crypto::sha256(atributos);
    EXPECT_EQ(loja.recebidos[0], Bytes(h.begin(), h.end()));
    // assinatura_b64 is the raw signature over that attributes digest. It is recomputed from the
    // same key and input and must be equal.
    EXPECT_EQ(res.dados->membro("assinatura_b64")->texto,
              crypto::b64(assinarCom(certs().titular.chave.get(), loja.recebidos[0])));

    EXPECT_TRUE(verificaCms(cms, documento));
    // The same container must fail over doc(1), which shows it is bound to this document's digest.
    EXPECT_FALSE(verificaCms(cms, doc(1)));
    const auto hora = horaDe(cms);
    ASSERT_TRUE(hora);
    EXPECT_GE(*hora, antes);
    EXPECT_LE(*hora, depois);
}

TEST(AssinarCms, PadesSemHoraELoteNaOrdem) {
    for (const bool emLote : {true, false}) {
        // The same batch request runs through both paths: item by item for LojaQueAssina, and one
        // AssinarVarios call for LojaEmLote.
        std::unique_ptr<LojaQueAssina> loja =
            emLote ? std::make_unique<LojaEmLote>() : std::make_unique<LojaQueAssina>();
        const size_t n = 4;
        const auto res = host::assinarLote(
            {"assinar_lote", dadosLote(n, R"(,"formato":"cms","perfil":"pades")"), kApp}, *loja, 1);
        ASSERT_TRUE(res.ok) << res.erro;
        EXPECT_EQ(loja->chamadas.back(), emLote ? "assinarVarios" : "assinar");
        EXPECT_EQ(nomes(*res.dados),
                  (std::vector<std::string>{"assinaturas_b64", "certificado_b64", "cms_b64"}));
        const auto& lista = res.dados->membro("cms_b64")->itens;
        const auto& assinaturas = res.dados->membro("assinaturas_b64")->itens;
        ASSERT_EQ(lista.size(), n);
        ASSERT_EQ(loja->recebidos.size(), n);
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(verificaCms(lista[i].texto, doc(static_cast<int>(i))));
            // The PAdES profile leaves out the signing time. For CAdES it was present and bounded.
            EXPECT_FALSE(horaDe(lista[i].texto)) << "no signing time in pades";
            const auto h = crypto::sha256(atributosDe(lista[i].texto));
            EXPECT_EQ(loja->recebidos[i], Bytes(h.begin(), h.end()));
            EXPECT_EQ(assinaturas[i].texto, crypto::b64(assinarCom(certs().titular.chave.get(), loja->recebidos[i])));
        }
        // The batch question: the format's line after the certificate's, then the list.
        const std::string& c = loja->perguntas.at(0).Conteudo;
        // In the batch question, the format line comes right after the certificate line. A blank
        // line follows, then the numbered list.
        EXPECT_NE(c.find("\nFormato: PAdES (PDF), sem política\n\n  1. "), std::string::npos) << c;
    }
}

TEST(AssinarCms, AssinaturaQueNaoConfereERecusa) {
    LojaQueAssina loja;
    // The signature no longer matches the attributes digest. The handler's check against the
    // certificate rejects it with code "assinatura" and no data.
    loja.estragar = true;
    auto res = host::assinar({"assinar", dadosAssinar(R"(,"formato":"cms")"), kApp}, loja, 1);
    EXPECT_EQ(res.codigo, "assinatura");
    EXPECT_EQ(res.erro, "A assinatura gerada não confere com o certificado.");
    EXPECT_FALSE(res.dados);
    // The batch uses its own wording for the same mismatch: "Uma assinatura" rather than "A
    // assinatura".
    res = host::assinarLote({"assinar_lote", dadosLote(2, R"(,"formato":"cms")"), kApp}, loja, 1);
    EXPECT_EQ(res.erro, "Uma assinatura gerada não confere com o certificado.");

    LojaQueAssina recusa;
    recusa.aceitar = false;
    res = host::assinar({"assinar", dadosAssinar(R"(,"formato":"cms")"), kApp}, recusa, 1);
    EXPECT_EQ(res.codigo, "recusado");
    // A refused question stops before any signing call.
    EXPECT_EQ(recusa.chamadas, (std::vector<std::string>{"listar", "confirmarPergunta"}));
}

}  // namespace
