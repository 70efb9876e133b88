// Certificates, chains and keys made with OpenSSL for the listing and signing tests and the
// catalogue benchmark (Linux only): an issuer signs what it issues, so the stand-in store builds
// real chains from them.
#pragma once

#include <stdlib.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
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

namespace catalogo {

using Chave = std::shared_ptr<EVP_PKEY>;

enum class TipoChave { rsa2048, rsa1024, ecP256 };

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
            case TipoChave::ecP256:
                bruta = EVP_EC_gen("P-256");
                break;
        }
        if (!bruta) throw std::runtime_error("key generation failed");
        k = Chave(bruta, EVP_PKEY_free);
    }
    return k;
}

// What a certificate is made of. Validity is relative to now, in seconds.
struct Modelo {
    std::vector<std::pair<std::string, std::string>> sujeito{{"CN", "Fulano de Tal"}};
    Chave chave = catalogo::chave(TipoChave::rsa2048);
    long serie = 1;
    long inicio = -86400;     // not before: now + inicio
    long fim = 365L * 86400;  // not after: now + fim
    std::string usoDeChave;   // OpenSSL's text, e.g. "critical,digitalSignature"
    std::string restricoes;   // e.g. "critical,CA:TRUE"
};

struct LiberaX509 {
    void operator()(X509* x) const { X509_free(x); }
};

struct Emitido {
    std::unique_ptr<X509, LiberaX509> x;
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

inline void adicionarNomes(X509_NAME* nome, const std::vector<std::pair<std::string, std::string>>& partes) {
    for (const auto& [tipo, valor] : partes) {
        if (!X509_NAME_add_entry_by_txt(nome, tipo.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(valor.data()),
                                        static_cast<int>(valor.size()), -1, 0)) {
            throw std::runtime_error("bad name part " + tipo);
        }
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

// A certificate signed by `emissor`, or self-signed when there is none.
inline Emitido emitir(const Modelo& m, const Emitido* emissor = nullptr) {
    Emitido e;
    e.x.reset(X509_new());
    X509* x = e.x.get();
    e.chave = m.chave;
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), m.serie);
    adicionarNomes(X509_get_subject_name(x), m.sujeito);
    X509_set_issuer_name(x, emissor ? X509_get_subject_name(emissor->x.get()) : X509_get_subject_name(x));
    X509_gmtime_adj(X509_getm_notBefore(x), m.inicio);
    X509_gmtime_adj(X509_getm_notAfter(x), m.fim);
    X509_set_pubkey(x, m.chave.get());
    extensao(x, emissor ? emissor->x.get() : x, NID_basic_constraints, m.restricoes);
    extensao(x, emissor ? emissor->x.get() : x, NID_key_usage, m.usoDeChave);
    EVP_PKEY* assinante = emissor ? emissor->chave.get() : m.chave.get();
    if (!X509_sign(x, assinante, EVP_sha256())) throw std::runtime_error("signing failed");

    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    if (n <= 0) throw std::runtime_error("encoding failed");
    e.der.assign(out, out + n);
    OPENSSL_free(out);

    const auto texto = [](auto escrever) {
        BIO* b = BIO_new(BIO_s_mem());
        escrever(b);
        char* dados = nullptr;
        const long len = BIO_get_mem_data(b, &dados);
        std::string s(dados, static_cast<size_t>(len));
        BIO_free(b);
        return s;
    };
    e.pem = texto([&](BIO* b) { PEM_write_bio_X509(b, x); });
    e.chavePem = texto(
        [&](BIO* b) { PEM_write_bio_PrivateKey(b, m.chave.get(), nullptr, nullptr, 0, nullptr, nullptr); });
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

// XDG_DATA_HOME pointed at a fresh folder for the life of the object: the stand-in store of a test.
class LojaTemporaria {
public:
    LojaTemporaria() {
        char modelo[] = "/tmp/qa-catalogo-XXXXXX";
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

}  // namespace catalogo
