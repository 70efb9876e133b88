// The CMS encoder (x509/cms.hpp) and the OID writer (x509/der.hpp), judged by OpenSSL's own CMS
// code in this process: what we write must parse, re-encode to the very same bytes (so it is DER
// as OpenSSL understands it), verify against the test root, name the signing certificate in
// signing-certificate-v2, and print the attributes we put in.
#include "x509/cms.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>

#include "support/assinar_openssl.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace {

using qa::Bytes;
namespace cms = x509::cms;

using teste::assinarCom;

struct Certs {
    certificados::Hierarquia h = certificados::hierarquia(true, "CMS");
    certificados::Emitido titular = [this] {
        certificados::Modelo m;
        m.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "MARIA DA SILVA:12345678909"}};
        m.serie = 0x7F3A21;
        m.usoDeChave = "critical,digitalSignature,nonRepudiation";
        m.usoEstendido = "clientAuth,emailProtection";
        return certificados::emitir(m, &h.intermediaria);
    }();
    std::vector<x509::CertificatePtr> cadeia() const {
        return {titular.parsed(), h.intermediaria.parsed(), h.raiz.parsed()};
    }
};

const Certs& certs() {
    static const Certs c;
    return c;
}

const cms::Policy kAdRb{"2.16.76.1.7.1.1.2.3", Bytes(32, 0x5A), "http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der"};

// A whole signature as the host makes one: attributes over the document's digest, the key signing
// SHA-256 of them, the container around both.
struct Feita {
    Bytes documento, atributos, assinatura, conteiner;
};
Feita assinarDocumento(std::string_view texto, std::optional<int64_t> hora, const cms::Policy* politica,
                       bool comCadeia = true) {
    Feita f;
    f.documento.assign(texto.begin(), texto.end());
    const auto resumo = crypto::sha256(f.documento);
    auto atributos = cms::signedAttributes(*certs().titular.parsed(), {resumo, hora, politica});
    if (!atributos) throw std::runtime_error(qa::errorText(atributos.error()));
    f.atributos = *atributos;
    f.assinatura = assinarCom(certs().titular.chave.get(), crypto::sha256(f.atributos));
    const auto cadeia = certs().cadeia();
    auto c = cms::signedData(*certs().titular.parsed(),
                             comCadeia ? std::span<const x509::CertificatePtr>(cadeia)
                                       : std::span<const x509::CertificatePtr>(),
                             f.atributos, f.assinatura);
    if (!c) throw std::runtime_error(qa::errorText(c.error()));
    f.conteiner = *c;
    return f;
}

using Cms = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
Cms ler(const Bytes& der) {
    const unsigned char* p = der.data();
    Cms c(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
    if (c && p != der.data() + der.size()) c.reset();
    return c;
}

Bytes reescrito(CMS_ContentInfo* c) {
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(c, &out);
    Bytes b(out, out + std::max(n, 0));
    OPENSSL_free(out);
    return b;
}

X509* x509De(const certificados::Emitido& e) { return e.x.get(); }

// OpenSSL's verdict on the detached signature over `documento`, trusting only the test root.
bool verifica(CMS_ContentInfo* c, const Bytes& documento) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> loja(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(loja.get(), x509De(certs().h.raiz));
    std::unique_ptr<BIO, decltype(&BIO_free)> conteudo(BIO_new_mem_buf(documento.data(), static_cast<int>(documento.size())),
                                                       BIO_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> intermediarias(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    return CMS_verify(c, intermediarias.get(), loja.get(), conteudo.get(), nullptr, CMS_BINARY) == 1;
}

std::string impresso(CMS_ContentInfo* c) {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    CMS_ContentInfo_print_ctx(b.get(), c, 0, nullptr);
    char* dados = nullptr;
    const long n = BIO_get_mem_data(b.get(), &dados);
    return std::string(dados, static_cast<size_t>(n));
}

std::string hexComEspacos(std::span<const uint8_t> b) {
    // OpenSSL's print of an OCTET STRING's bytes, as in "0000 - 5a 5a ...": checked by the first bytes.
    std::string s;
    for (size_t i = 0; i < std::min<size_t>(b.size(), 8); ++i) {
        if (i) s += ' ';
        s += crypto::hexLower(b.subspan(i, 1));
    }
    return s;
}

// The attributes of a SET as its elements, each whole.
std::vector<Bytes> elementos(const Bytes& set) {
    x509::der::Reader r(set);
    auto s = r.expect(x509::der::tag::set, "set");
    std::vector<Bytes> out;
    if (!s) return out;
    x509::der::Reader in(s->content);
    while (!in.empty()) {
        auto e = in.next();
        if (!e) break;
        out.emplace_back(e->whole.begin(), e->whole.end());
    }
    return out;
}

TEST(Cms, OpenSslLeReescreveIgualEVerifica) {
    const int64_t hora = 1797465600;  // 2026-12-17T00:00:00Z
    struct Caso {
        const char* nome;
        std::optional<int64_t> hora;
        const cms::Policy* politica;
        bool cadeia;
        size_t atributos;
    };
    const cms::Policy semUri{"2.16.76.1.7.1.11.1.1", Bytes(32, 0x11), ""};
    const Caso casos[] = {
        {"pades, sem política, sem cadeia", std::nullopt, nullptr, false, 3},
        {"cades com AD-RB", hora, &kAdRb, true, 5},
        {"pades com política sem endereço", std::nullopt, &semUri, true, 4},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const Feita f = assinarDocumento("contrato de locação\n", caso.hora, caso.politica, caso.cadeia);
        const auto atrs = elementos(f.atributos);
        EXPECT_EQ(atrs.size(), caso.atributos);
        EXPECT_TRUE(std::is_sorted(atrs.begin(), atrs.end())) << "DER: a SET OF sorted by encoding";

        Cms c = ler(f.conteiner);
        ASSERT_TRUE(c) << "OpenSSL could not read it";
        // OpenSSL writes what it read in DER: the same bytes, so nothing of ours is merely BER.
        EXPECT_EQ(reescrito(c.get()), f.conteiner);
        EXPECT_TRUE(CMS_is_detached(c.get()));
        EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(c.get())), NID_pkcs7_signed);

        // Verified with only the root trusted: the intermediate comes from the container itself.
        if (caso.cadeia) {
            EXPECT_TRUE(verifica(c.get(), f.documento));
        }
        Bytes outro = f.documento;
        outro.back() ^= 1;
        EXPECT_FALSE(verifica(c.get(), outro)) << "a changed document must fail";

        STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(c.get());
        ASSERT_EQ(sk_CMS_SignerInfo_num(sis), 1);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, 0);
        EXPECT_EQ(CMS_signed_get_attr_count(si), static_cast<int>(caso.atributos));
        // The signature over the attributes, with the signer found through issuer and serial number
        // among the container's certificates (CMS_verify above has already set it; this sets what
        // is not yet set).
        CMS_set1_signers_certs(c.get(), nullptr, 0);
        EXPECT_EQ(CMS_SignerInfo_cert_cmp(si, x509De(certs().titular)), 0);
        EXPECT_EQ(CMS_SignerInfo_verify(si), 1);

        // signing-certificate-v2 names this certificate (hash, issuer and serial), no other.
        ASN1_OBJECT* v2oid = OBJ_txt2obj(cms::oid::signingCertificateV2.data(), 1);
        const auto* v2der =
            static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(si, v2oid, -3, V_ASN1_SEQUENCE));
        ASN1_OBJECT_free(v2oid);
        ASSERT_TRUE(v2der);
        const unsigned char* p = ASN1_STRING_get0_data(v2der);
        ESS_SIGNING_CERT_V2* v2 = d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(v2der));
        ASSERT_TRUE(v2);
        std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> cadeia(
            sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
        sk_X509_push(cadeia.get(), x509De(certs().titular));
        EXPECT_EQ(OSSL_ESS_check_signing_certs(nullptr, v2, cadeia.get(), 1), 1);
        sk_X509_set(cadeia.get(), 0, x509De(certs().h.intermediaria));
        ERR_set_mark();
        EXPECT_NE(OSSL_ESS_check_signing_certs(nullptr, v2, cadeia.get(), 1), 1) << "another certificate";
        ERR_pop_to_mark();
        ESS_SIGNING_CERT_V2_free(v2);

        const std::string texto = impresso(c.get());
        const auto resumo = crypto::sha256(f.documento);
        EXPECT_NE(texto.find("contentType"), std::string::npos) << texto;
        EXPECT_NE(texto.find("messageDigest"), std::string::npos);
        EXPECT_NE(texto.find(hexComEspacos(resumo)), std::string::npos) << "the document's digest";
        EXPECT_NE(texto.find("id-smime-aa-signingCertificateV2"), std::string::npos);
        EXPECT_EQ(texto.find("signingTime") != std::string::npos, caso.hora.has_value());
        if (caso.hora) {
            EXPECT_NE(texto.find("UTCTIME:Dec 17 00:00:00 2026 GMT"), std::string::npos) << texto;
        }
        EXPECT_EQ(texto.find("id-smime-aa-ets-sigPolicyId") != std::string::npos, caso.politica != nullptr);
        if (caso.politica) {
            EXPECT_NE(texto.find(caso.politica->oid), std::string::npos);
            // Inside a SEQUENCE, OpenSSL prints the structure as asn1parse does: the policy's OID,
            // sha256 and its 32-byte hash, the address under the spURI qualifier.
            const size_t politica = texto.find("OBJECT            :" + caso.politica->oid);
            ASSERT_NE(politica, std::string::npos) << texto;
            EXPECT_NE(texto.find("OBJECT            :sha256", politica), std::string::npos);
            EXPECT_NE(texto.find("l=  32 prim:   OCTET STRING", politica), std::string::npos);
            EXPECT_EQ(texto.find("id-smime-spq-ets-sqt-uri") != std::string::npos, !caso.politica->uri.empty()) << texto;
            if (!caso.politica->uri.empty()) {
                EXPECT_NE(texto.find(caso.politica->uri), std::string::npos);
            }
        }
        // Version 1 throughout, sha256 without parameters, rsaEncryption with NULL.
        EXPECT_NE(texto.find("version: 1"), std::string::npos);
        EXPECT_NE(texto.find("algorithm: sha256"), std::string::npos);
        EXPECT_NE(texto.find("algorithm: rsaEncryption"), std::string::npos);
    }
}

// The certificate set: the signer and the chain once each, sorted as DER wants a SET OF.
TEST(Cms, CertificadosDoConteiner) {
    const Feita f = assinarDocumento("x", std::nullopt, nullptr);
    Cms c = ler(f.conteiner);
    ASSERT_TRUE(c);
    STACK_OF(X509)* lista = CMS_get1_certs(c.get());
    ASSERT_TRUE(lista);
    std::vector<Bytes> ders;
    for (int i = 0; i < sk_X509_num(lista); ++i) {
        unsigned char* out = nullptr;
        const int n = i2d_X509(sk_X509_value(lista, i), &out);
        ders.emplace_back(out, out + n);
        OPENSSL_free(out);
    }
    sk_X509_pop_free(lista, X509_free);
    std::vector<Bytes> esperados = {certs().titular.der, certs().h.intermediaria.der, certs().h.raiz.der};
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(ders, esperados);
}

TEST(Cms, HoraDeAssinatura) {
    const std::pair<int64_t, std::string> casos[] = {
        {0, "\x17\x0d" "700101000000Z"},
        {1797465600 + 3723, "\x17\x0d" "261217010203Z"},
        {2524607999, "\x17\x0d" "491231235959Z"},    // the last second a UTCTime writes
        {2524608000, "\x18\x0f" "20500101000000Z"},  // then GeneralizedTime
        {-631152001, "\x18\x0f" "19491231235959Z"},
        {-631152000, "\x17\x0d" "500101000000Z"},
        {951782400, "\x17\x0d" "000229000000Z"},     // 2000-02-29
    };
    for (const auto& [segundos, esperado] : casos) {
        const Bytes e = cms::timeElement(segundos);
        EXPECT_EQ(std::string(e.begin(), e.end()), esperado) << segundos;
        // And our own reader reads back the same second.
        x509::der::Reader r(e);
        auto el = r.next();
        ASSERT_TRUE(el);
        EXPECT_EQ(x509::der::time(el->tag, el->content).value_or(-1), segundos);
    }
}

TEST(Cms, EntradasRecusadas) {
    const x509::CertificatePtr dono = certs().titular.parsed();
    const auto& titular = *dono;
    const Bytes r(32, 1);
    EXPECT_FALSE(cms::signedAttributes(titular, {std::span<const uint8_t>(r).first(31), std::nullopt, nullptr}));
    const cms::Policy oidRuim{"2.16.076.1", Bytes(32, 0), ""};
    EXPECT_FALSE(cms::signedAttributes(titular, {r, std::nullopt, &oidRuim}));
    const cms::Policy hashCurto{"2.16.76.1.7.1.1.2.3", Bytes(20, 0), ""};
    EXPECT_FALSE(cms::signedAttributes(titular, {r, std::nullopt, &hashCurto}));
    const cms::Policy uriComEspaco{"2.16.76.1.7.1.1.2.3", Bytes(32, 0), "http://a b"};
    EXPECT_FALSE(cms::signedAttributes(titular, {r, std::nullopt, &uriComEspaco}));

    auto atributos = cms::signedAttributes(titular, {r, std::nullopt, nullptr});
    ASSERT_TRUE(atributos);
    const Bytes assinatura(256, 7);
    // Only a whole SET is taken as the signed attributes.
    Bytes semTag = *atributos;
    semTag[0] = 0xA0;
    EXPECT_FALSE(cms::signedData(titular, {}, semTag, assinatura));
    Bytes cortado(atributos->begin(), atributos->end() - 1);
    EXPECT_FALSE(cms::signedData(titular, {}, cortado, assinatura));
    Bytes sobra = *atributos;
    sobra.push_back(0);
    EXPECT_FALSE(cms::signedData(titular, {}, sobra, assinatura));
    EXPECT_FALSE(cms::signedData(titular, {}, {}, assinatura));
}

// OIDs written by der::oidContent against OpenSSL's own encoder, and the ones it refuses.
TEST(DerOid, EscritaIgualAoOpenSslERecusas) {
    const char* validos[] = {"2.16.76.1.7.1.1.2.3", "1.2.840.113549.1.9.16.2.47", "0.0", "1.39", "2.40",
                             "2.999.1", "2.16.76.1.7.1.11.1.1", "1.3.6.1.4.1.311.21.8.18446744073709551615",
                             "2.18446744073709551535"};
    for (const char* o : validos) {
        auto c = x509::der::oidContent(o);
        ASSERT_TRUE(c) << o;
        ASN1_OBJECT* obj = OBJ_txt2obj(o, 1);
        ASSERT_TRUE(obj) << o;
        const Bytes esperado(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
        ASN1_OBJECT_free(obj);
        EXPECT_EQ(*c, esperado) << o;
        EXPECT_EQ(x509::der::oidText(*c).value_or(""), o) << "our reader reads it back";
    }
    const char* invalidos[] = {"", "2", "3.1", "1.40", "0.40", "2.16.076", "2..16", ".2.16", "2.16.",
                               "2.16.a", "2.16.-1", " 2.16", "2.16 ", "2.16.76+1",
                               "1.2.18446744073709551616", "2.18446744073709551536", "01.2"};
    for (const char* o : invalidos) EXPECT_FALSE(x509::der::oidContent(o)) << o;
}

}  // namespace
