// The one certificate factory of the native tests and benchmarks: keys, certificates, chains and
// the stand-in store folder of a test, made with OpenSSL. An issuer signs what it issues, so the
// stand-in store builds real chains from them; a certificate without an issuing certificate is
// signed with its own key, whatever issuer name it carries.
#pragma once

#include <stdlib.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/erro.hpp"
#include "x509/certificate.hpp"

namespace certificados {

using Chave = std::shared_ptr<EVP_PKEY>;

enum class TipoChave { rsa2048, rsa1024, rsa512, ecP256 };

// Keys are slow to make: one of each kind per process, and `n` more of a kind on request.
inline Chave chave(TipoChave tipo, int n = 0) {
    static std::map<std::pair<TipoChave, int>, Chave> feitas;
    auto& k = feitas[{tipo, n}];
    if (!k) {
        EVP_PKEY* bruta = nullptr;
        switch (tipo) {
            case TipoChave::rsa2048:
                bruta = EVP_RSA_gen(2048);
                break;
            case TipoChave::rsa1024:
                bruta = EVP_RSA_gen(1024);
                break;
            case TipoChave::rsa512:
                bruta = EVP_RSA_gen(512);
                break;
            case TipoChave::ecP256:
                bruta = EVP_EC_gen("P-256");
                break;
        }
        if (!bruta) throw std::runtime_error("key generation failed");
        k = Chave(bruta, EVP_PKEY_free);
    }
    return k;
}

// One attribute of a name: its type (dotted or short name), value and ASN.1 string type.
struct Parte {
    std::string tipo;
    std::string valor;
    int asn1 = V_ASN1_UTF8STRING;
    bool mesmoRdnQueAnterior = false;
};

// What a certificate is made of.
struct Modelo {
    std::vector<Parte> sujeito{{"CN", "Fulano de Tal"}};
    // The issuer's name when there is no issuing certificate; empty: the subject's (self-issued).
    std::vector<Parte> emissor;
    Chave chave = certificados::chave(TipoChave::rsa2048);
    long serie = 1;
    bool serieNegativa = false;
    // Validity relative to now, in seconds, unless given as text: "YYMMDDHHMMSSZ" makes a
    // UTCTime, "YYYYMMDDHHMMSSZ" a GeneralizedTime.
    long inicio = -86400;
    long fim = 365L * 86400;
    std::string inicioTexto;
    std::string fimTexto;
    std::string usoDeChave;    // OpenSSL's text, e.g. "critical,digitalSignature"
    std::string restricoes;    // e.g. "critical,CA:TRUE"
    std::string usoEstendido;  // e.g. "clientAuth,emailProtection"
};

struct LiberaX509 {
    void operator()(X509* x) const { X509_free(x); }
};

struct Emitido {
    std::shared_ptr<X509> x;
    Chave chave;
    qa::Bytes der;
    std::string pem;
    std::string chavePem;

    x509::CertificatePtr parsed() const {
        auto c = x509::parseCertificate(der);
        if (!c) throw std::runtime_error("our own certificate does not parse: " + c.error()->text());
        return *c;
    }
};

inline void adicionarNomes(X509_NAME* nome, const std::vector<Parte>& partes) {
    for (const auto& p : partes) {
        ASN1_OBJECT* obj = OBJ_txt2obj(p.tipo.c_str(), 0);
        if (!obj) throw std::runtime_error("bad attribute type " + p.tipo);
        const int ok = X509_NAME_add_entry_by_OBJ(
            nome, obj, p.asn1, reinterpret_cast<const unsigned char*>(p.valor.data()),
            static_cast<int>(p.valor.size()), -1, p.mesmoRdnQueAnterior ? -1 : 0);
        ASN1_OBJECT_free(obj);
        if (!ok) throw std::runtime_error("bad name part " + p.tipo);
    }
}

inline void extensao(X509* x, X509* emissor, int nid, const std::string& valor) {
    if (valor.empty()) return;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, valor.c_str());
    if (!ext) throw std::runtime_error("bad extension " + valor);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

inline void validade(X509* x, bool inicio, long relativa, const std::string& texto) {
    if (texto.empty()) {
        X509_gmtime_adj(inicio ? X509_getm_notBefore(x) : X509_getm_notAfter(x), relativa);
        return;
    }
    ASN1_TIME* t = ASN1_TIME_new();
    if (!ASN1_TIME_set_string(t, texto.c_str())) throw std::runtime_error("bad time " + texto);
    if (inicio)
        X509_set1_notBefore(x, t);
    else
        X509_set1_notAfter(x, t);
    ASN1_TIME_free(t);
}

inline std::string textoDe(void (*escrever)(BIO*, const void*), const void* o) {
    BIO* b = BIO_new(BIO_s_mem());
    escrever(b, o);
    char* dados = nullptr;
    const long len = BIO_get_mem_data(b, &dados);
    std::string s(dados, static_cast<size_t>(len));
    BIO_free(b);
    return s;
}

// A certificate signed by `emissor`, or by its own key when there is none.
inline Emitido emitir(const Modelo& m, const Emitido* emissor = nullptr) {
    Emitido e;
    e.x.reset(X509_new(), X509_free);
    X509* x = e.x.get();
    e.chave = m.chave;
    X509_set_version(x, 2);
    BIGNUM* bn = BN_new();
    BN_set_word(bn, static_cast<BN_ULONG>(m.serie));
    BN_set_negative(bn, m.serieNegativa ? 1 : 0);
    ASN1_INTEGER* serie = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(x, serie);
    ASN1_INTEGER_free(serie);
    BN_free(bn);
    adicionarNomes(X509_get_subject_name(x), m.sujeito);
    if (emissor)
        X509_set_issuer_name(x, X509_get_subject_name(emissor->x.get()));
    else if (!m.emissor.empty())
        adicionarNomes(X509_get_issuer_name(x), m.emissor);
    else
        X509_set_issuer_name(x, X509_get_subject_name(x));
    validade(x, true, m.inicio, m.inicioTexto);
    validade(x, false, m.fim, m.fimTexto);
    X509_set_pubkey(x, m.chave.get());
    X509* assinante = emissor ? emissor->x.get() : x;
    extensao(x, assinante, NID_basic_constraints, m.restricoes);
    extensao(x, assinante, NID_key_usage, m.usoDeChave);
    extensao(x, assinante, NID_ext_key_usage, m.usoEstendido);
    if (!X509_sign(x, emissor ? emissor->chave.get() : m.chave.get(), EVP_sha256()))
        throw std::runtime_error("signing failed");

    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    if (n <= 0) throw std::runtime_error("encoding failed");
    e.der.assign(out, out + n);
    OPENSSL_free(out);
    e.pem = textoDe(
        [](BIO* b, const void* o) { PEM_write_bio_X509(b, static_cast<X509*>(const_cast<void*>(o))); }, x);
    e.chavePem = textoDe(
        [](BIO* b, const void* o) {
            PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(const_cast<void*>(o)), nullptr, nullptr, 0,
                                     nullptr, nullptr);
        },
        m.chave.get());
    return e;
}

// A root, an intermediate and the issuing authority of an ICP-Brasil-like hierarchy (or of another
// hierarchy when `icp` is false), each signed by the one above.
struct Hierarquia {
    Emitido raiz, intermediaria;
};

inline Hierarquia hierarquia(bool icp, const std::string& nome) {
    const std::string o = icp ? "ICP-Brasil" : "Outra PKI";
    Modelo r;
    r.sujeito = {{"C", "BR"}, {"O", o}, {"CN", "Raiz " + nome}};
    r.chave = chave(TipoChave::rsa2048, 1);
    r.restricoes = "critical,CA:TRUE";
    r.usoDeChave = "critical,keyCertSign,cRLSign";
    r.fim = 20L * 365 * 86400;
    Hierarquia h{emitir(r), {}};
    Modelo i = r;
    i.sujeito = {{"C", "BR"}, {"O", o}, {"CN", "AC " + nome}};
    i.chave = chave(TipoChave::rsa2048, 2);
    i.serie = 2;
    h.intermediaria = emitir(i, &h.raiz);
    return h;
}

// A user certificate of that hierarchy: RSA, digital signature and non-repudiation.
inline Emitido titular(const Hierarquia& h, const std::string& nome, long serie) {
    Modelo m;
    m.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "AR Teste"}, {"CN", nome}};
    m.serie = serie;
    m.usoDeChave = "critical,digitalSignature,nonRepudiation";
    return emitir(m, &h.intermediaria);
}

// A typical end-entity certificate of the kind the listing sees: RSA 2048, ICP-Brasil style
// subject, key usage and extended key usage, issued in the name of an authority. `n` varies the
// serial and the name.
inline qa::Bytes tipico(int n) {
    Modelo m;
    m.serie = 1000 + n;
    m.sujeito = {{"C", "BR", V_ASN1_PRINTABLESTRING},
                 {"O", "ICP-Brasil"},
                 {"ST", "SP"},
                 {"L", "Sao Paulo"},
                 {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
                 {"OU", "RFB e-CPF A1"},
                 {"OU", "AR Exemplo"},
                 {"CN", "TITULAR NUMERO " + std::to_string(n) + ":12345678909"}};
    m.emissor = {{"C", "BR", V_ASN1_PRINTABLESTRING},
                 {"O", "ICP-Brasil"},
                 {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
                 {"CN", "AC Exemplo RFB v5"}};
    m.inicioTexto = "240101000000Z";
    m.fimTexto = "341231235959Z";
    m.usoDeChave = "critical,digitalSignature,nonRepudiation,keyEncipherment";
    m.usoEstendido = "clientAuth,emailProtection";
    return emitir(m).der;
}

// XDG_DATA_HOME pointed at a fresh folder for the life of the object: the stand-in store of a test.
class LojaTemporaria {
public:
    LojaTemporaria() {
        char modelo[] = "/tmp/qa-certificados-XXXXXX";
        if (!::mkdtemp(modelo)) throw std::runtime_error("mkdtemp failed");
        pasta_ = modelo;
        if (const char* antes = std::getenv("XDG_DATA_HOME")) anterior_ = antes;
        ::setenv("XDG_DATA_HOME", pasta_.c_str(), 1);
    }
    ~LojaTemporaria() {
        if (anterior_)
            ::setenv("XDG_DATA_HOME", anterior_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(pasta_, ec);
    }
    LojaTemporaria(const LojaTemporaria&) = delete;
    LojaTemporaria& operator=(const LojaTemporaria&) = delete;
    const std::string& pasta() const { return pasta_; }

private:
    std::string pasta_;
    std::optional<std::string> anterior_;
};

}  // namespace certificados
