// Certificates made with OpenSSL for the certificate tests and the benchmark (Linux only).
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/erro.hpp"

namespace x509test {

// The deleter type for the shared_ptr that owns each key.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

enum class KeyKind { rsa2048, rsa512, ecP256 };

// Keys are slow to make; each kind is made once per process.
inline Pkey key(KeyKind kind) {
    // The map lives for the whole process, so keys are freed only at exit; made[kind] inserts an
    // empty entry first, and if generation throws that entry stays empty, so the next call tries
    // again.
    static std::map<KeyKind, Pkey> made;
    auto& k = made[kind];
    if (!k) {
        EVP_PKEY* raw = nullptr;
        switch (kind) {
            case KeyKind::rsa2048:
                raw = EVP_RSA_gen(2048);
                break;
            case KeyKind::rsa512:
                raw = EVP_RSA_gen(512);
                break;
            case KeyKind::ecP256:
                raw = EVP_EC_gen("P-256");
                break;
        }
        if (!raw) throw std::runtime_error("key generation failed");
        k = Pkey(raw, PkeyFree{});
    }
    return k;
}

// One attribute of a name: its type (dotted or short name), value and ASN.1 string type.
struct Entry {
    std::string type;
    std::string value;
    // Defaults to UTF8String; set another type, such as V_ASN1_PRINTABLESTRING, to test other
    // string encodings.
    int asn1Type = V_ASN1_UTF8STRING;
    // When true, the attribute joins the previous one in a multi-valued RDN (set −1); otherwise it
    // starts its own RDN.
    bool sameRdnAsPrevious = false;
};

// The defaults give a v3 certificate with an RSA 2048 key, a one-attribute subject, a
// two-attribute issuer and no extensions, because empty extension texts are skipped.
struct Spec {
    KeyKind keyKind = KeyKind::rsa2048;
    std::vector<Entry> subject{{"CN", "Fulano de Tal"}};
    std::vector<Entry> issuer{{"CN", "AC Teste"}, {"O", "Teste"}};
    // Stored as a magnitude; negativeSerial flips the sign.
    long serial = 0x1234;
    bool negativeSerial = false;
    // "YYMMDDHHMMSSZ" makes a UTCTime, "YYYYMMDDHHMMSSZ" a GeneralizedTime.
    std::string notBefore = "240101000000Z";
    std::string notAfter = "341231235959Z";
    std::string keyUsage;          // OpenSSL's configuration text, e.g. "critical,digitalSignature"
    std::string basicConstraints;  // e.g. "critical,CA:TRUE"
    std::string extendedKeyUsage;
};

inline void addEntries(X509_NAME* name, const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        // With a second argument of 0, OBJ_txt2obj accepts short names, long names and dotted
        // numbers.
        ASN1_OBJECT* obj = OBJ_txt2obj(e.type.c_str(), 0);
        if (!obj) throw std::runtime_error("bad attribute type " + e.type);
        // Location −1 appends the attribute at the end of the name.
        const int ok = X509_NAME_add_entry_by_OBJ(
            name, obj, e.asn1Type, reinterpret_cast<const unsigned char*>(e.value.data()),
            static_cast<int>(e.value.size()), -1, e.sameRdnAsPrevious ? -1 : 0);
        // The object is freed before the check, so a failure does not leak it.
        ASN1_OBJECT_free(obj);
        if (!ok) throw std::runtime_error("cannot add attribute " + e.type);
    }
}

inline void addExtension(X509* x, int nid, const std::string& value) {
    // An empty text leaves the extension out.
    if (value.empty()) return;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, as for a self-signed context.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    // X509_add_ext stores its own copy, so the local one is freed.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

inline void setTime(X509* x, bool start, const std::string& text) {
    ASN1_TIME* t = ASN1_TIME_new();
    // OpenSSL picks UTCTime or GeneralizedTime from the length of the text.
    if (!ASN1_TIME_set_string(t, text.c_str())) throw std::runtime_error("bad time " + text);
    if (start)
        X509_set1_notBefore(x, t);
    else
        X509_set1_notAfter(x, t);
    ASN1_TIME_free(t);
}

// A signed certificate's DER; the issuer signs with the subject's own key.
inline qa::Bytes makeCertificate(const Spec& s) {
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    // Version numbers count from zero, so 2 means v3, which extensions require.
    X509_set_version(x.get(), 2);
    BIGNUM* bn = BN_new();
    BN_set_word(bn, static_cast<BN_ULONG>(s.serial));
    BN_set_negative(bn, s.negativeSerial ? 1 : 0);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(x.get(), serial);
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    addEntries(X509_get_subject_name(x.get()), s.subject);
    addEntries(X509_get_issuer_name(x.get()), s.issuer);
    setTime(x.get(), true, s.notBefore);
    setTime(x.get(), false, s.notAfter);
    // Every certificate of one key kind shares that kind's single cached key.
    const Pkey k = key(s.keyKind);
    X509_set_pubkey(x.get(), k.get());
    // Extensions are added in a fixed order: basic constraints, key usage, extended key usage.
    addExtension(x.get(), NID_basic_constraints, s.basicConstraints);
    addExtension(x.get(), NID_key_usage, s.keyUsage);
    addExtension(x.get(), NID_ext_key_usage, s.extendedKeyUsage);
    if (!X509_sign(x.get(), k.get(), EVP_sha256())) throw std::runtime_error("signing failed");
    unsigned char* out = nullptr;
    // Given a null output pointer, OpenSSL allocates the buffer, which is copied out and then
    // released with OPENSSL_free.
    const int n = i2d_X509(x.get(), &out);
    if (n <= 0) throw std::runtime_error("encoding failed");
    qa::Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

// A typical end-entity certificate of the kind the listing sees: RSA 2048, ICP-Brasil style
// subject, key usage and extended key usage. `n` varies the serial and the name.
inline qa::Bytes typicalCertificate(int n) {
    // Each n gives serial 1000 + n and its own common name; the country uses PrintableString and
    // the other attributes the UTF8String default.
    Spec s;
    s.serial = 1000 + n;
    s.subject = {{"C", "BR", V_ASN1_PRINTABLESTRING},
                 {"O", "ICP-Brasil"},
                 {"ST", "SP"},
                 {"L", "Sao Paulo"},
                 {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
                 {"OU", "RFB e-CPF A1"},
                 {"OU", "AR Exemplo"},
                 {"CN", "TITULAR NUMERO " + std::to_string(n) + ":12345678909"}};
    s.issuer = {{"C", "BR", V_ASN1_PRINTABLESTRING},
                {"O", "ICP-Brasil"},
                {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
                {"CN", "AC Exemplo RFB v5"}};
    s.keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
    s.extendedKeyUsage = "clientAuth,emailProtection";
    return makeCertificate(s);
}

}  // namespace x509test
