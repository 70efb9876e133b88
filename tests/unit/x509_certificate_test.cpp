// The certificate record: fields read from certificates that OpenSSL makes, compared with
// OpenSSL's own reading of them; malformed encodings built by hand; the subject as text.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "support/certificados_fixtures.hpp"
#include "support/der_montagem.hpp"
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace {

using qa::Bytes;
using Entry = certificados::Parte;
using certificados::TipoChave;
using Spec = certificados::Modelo;

// The model of the fixtures below: issued in an authority's name, fixed serial and validity.
Spec modelo() {
    // Copied and changed by each fixture; the serial and validity texts stay fixed, so fixtures
    // differ only where they mean to.
    Spec s;
    s.emissor = {{"CN", "AC Teste"}, {"O", "Teste"}};
    // The negative-serial fixture keeps this magnitude and only flips the sign.
    s.serie = 0x1234;
    s.inicioTexto = "240101000000Z";
    s.fimTexto = "341231235959Z";
    return s;
}
namespace der = x509::der;

// ---------- Certificates built by hand, with the tests' one DER writer ----------

using montagem::cat;
using montagem::ext;
using montagem::oid;
using montagem::seq;
using montagem::str;
using montagem::tlv;

// One attribute: a SEQUENCE of its type OID and its value, where the value may be any encoded
// element.
Bytes atv(std::string_view type, const Bytes& value) { return seq({oid(type), value}); }
// One relative distinguished name: a SET (tag 0x31) of attributes, kept in the given order.
Bytes rdn(std::initializer_list<Bytes> atvs) { return tlv(0x31, cat(atvs)); }
// A name: a SEQUENCE (tag 0x30) of RDNs.
Bytes name(std::initializer_list<Bytes> rdns) { return tlv(0x30, cat(rdns)); }

// RSA public key info with a NULL parameter. The BIT STRING starts with its unused-bit count of 0,
// and the modulus INTEGER starts with 0x00 so that the 0xC1 byte reads as positive.
const Bytes rsaKey = seq(
    {seq({oid("1.2.840.113549.1.1.1"), tlv(0x05, {})}),
     tlv(0x03, cat({{0x00}, seq({tlv(0x02, {0x00, 0xC1, 0x02, 0x03}), tlv(0x02, {0x01, 0x00, 0x01})})}))});

// The parts of a certificate; each test changes what it needs.
struct Parts {
    // Explicit [0] tag around INTEGER 2, which marks version 3.
    Bytes version = tlv(0xA0, tlv(0x02, {0x02}));
    Bytes serial = tlv(0x02, {0x01});
    Bytes signatureAlgorithm = seq({oid("1.2.840.113549.1.1.11"), tlv(0x05, {})});
    Bytes issuer = name({rdn({atv("2.5.4.3", str(0x0C, "AC"))})});
    // A UTCTime start and a GeneralizedTime end, so the default certificate exercises both time
    // types.
    Bytes validity = seq({str(0x17, "240101000000Z"), str(0x18, "20500101000000Z")});
    Bytes subject = name({rdn({atv("2.5.4.3", str(0x0C, "Maria"))})});
    Bytes key = rsaKey;
    Bytes afterKey;  // unique identifiers, extensions, or anything else
    Bytes outerAlgorithm = seq({oid("1.2.840.113549.1.1.11"), tlv(0x05, {})});
    // The first content byte, 0, is the unused-bit count.
    Bytes signature = tlv(0x03, {0x00, 0x01, 0x02});
    Bytes trailing;

    // The signed body in its fixed field order. Empty fields add no bytes, so clearing version
    // gives a version 1 body.
    Bytes tbs() const {
        return seq({version, serial, signatureAlgorithm, issuer, validity, subject, key, afterKey});
    }
    // trailing goes after the outer SEQUENCE, outside the certificate.
    Bytes build() const { return cat({seq({tbs(), outerAlgorithm, signature}), trailing}); }
};

// Explicit [3] tag around a SEQUENCE of extensions, meant to be placed in afterKey.
Bytes extensions(std::initializer_list<Bytes> list) { return tlv(0xA3, seq(list)); }

// Records a non-fatal failure with the parser's error text and returns null, so each caller still
// ASSERTs the pointer before using it.
x509::CertificatePtr parsed(const Bytes& der) {
    auto c = x509::parseCertificate(der);
    EXPECT_TRUE(c) << qa::errorText(c.error());
    return c ? *c : nullptr;
}

// Returns "(parsed)" when the bytes parse, so a case that should have failed shows that in its
// failure message.
std::string errorOf(const Bytes& der) {
    auto c = x509::parseCertificate(der);
    return c ? std::string("(parsed)") : qa::errorText(c.error());
}

// ---------- Hand-built certificates ----------

TEST(X509Certificate, ReadsAHandBuiltCertificate) {
    Parts p;
    // 0x80 alone would be negative, so the leading 0x00 keeps it positive; the record keeps both
    // content bytes as encoded.
    p.serial = tlv(0x02, {0x00, 0x80});
    // Three RDNs, the second holding two OU attributes. The last is a BMPString (0x1E) holding
    // "Ma" in UTF-16: the record keeps its tag, and commonName gives the text in UTF-8.
    p.subject = name({rdn({atv("2.5.4.6", str(0x13, "BR"))}),
                      rdn({atv("2.5.4.11", str(0x0C, "A")), atv("2.5.4.11", str(0x0C, "B"))}),
                      rdn({atv("2.5.4.3", str(0x1E, std::string("\0M\0a", 4)))})});
    // Key usage 06 C0 means six unused bits with the top two bits set, which is digitalSignature
    // and nonRepudiation. Basic constraints is an empty SEQUENCE, so cA is false.
    p.afterKey = extensions({ext("2.5.29.15", tlv(0x03, {0x06, 0xC0}), true), ext("2.5.29.19", seq({}))});
    const Bytes der = p.build();
    auto c = parsed(der);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->der, der);
    EXPECT_EQ(c->serial, (Bytes{0x00, 0x80}));
    EXPECT_FALSE(c->serialNegative);
    EXPECT_EQ(c->notBefore, 1704067200);
    EXPECT_EQ(c->notAfter, 2524608000);
    ASSERT_EQ(c->subject.rdns.size(), 3u);
    ASSERT_EQ(c->subject.rdns[1].size(), 2u);
    EXPECT_EQ(c->subject.rdns[2][0].tag, 0x1E);
    EXPECT_EQ(c->subject.commonName(), "Ma");
    EXPECT_EQ(c->subject.values(x509::oid::organizationalUnit), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(c->issuer.commonName(), "AC");
    EXPECT_EQ(c->publicKey.type, x509::KeyType::rsa);
    // The 0x00 sign byte of the modulus INTEGER is dropped, leaving only the magnitude.
    EXPECT_EQ(c->publicKey.modulus, (Bytes{0xC1, 0x02, 0x03}));
    EXPECT_EQ(c->publicKey.exponent, (Bytes{0x01, 0x00, 0x01}));
    // spki keeps the key's whole encoding, not only its parts.
    EXPECT_EQ(c->publicKey.spki, rsaKey);
    ASSERT_TRUE(c->keyUsage);
    EXPECT_EQ(*c->keyUsage, x509::keyusage::digitalSignature | x509::keyusage::nonRepudiation);
    EXPECT_FALSE(c->isCA);
}

TEST(X509Certificate, OptionalPartsAndKeysOfOtherKinds) {
    // Version 1 (no version field), no extensions, an RSA key whose inner encoding is broken.
    Parts p;
    p.version.clear();
    // The key bits hold an empty SEQUENCE instead of a modulus and exponent. The certificate still
    // parses, the key is typed as other, and its encoding is kept.
    p.key = seq({seq({oid("1.2.840.113549.1.1.1"), tlv(0x05, {})}), tlv(0x03, {0x00, 0x30, 0x00})});
    auto c = parsed(p.build());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->publicKey.type, x509::KeyType::other);
    EXPECT_EQ(c->publicKey.spki, p.key);
    // With no extensions at all, keyUsage stays empty rather than holding zero.
    EXPECT_FALSE(c->keyUsage);

    // A negative modulus is not an RSA key either.
    p.key = seq({seq({oid("1.2.840.113549.1.1.1"), tlv(0x05, {})}),
                 tlv(0x03, cat({{0x00}, seq({tlv(0x02, {0xC1, 0x02}), tlv(0x02, {0x03})})}))});
    // The modulus INTEGER starts with 0xC1 and no leading zero, so it is negative, and the key is
    // typed as other.
    c = parsed(p.build());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->publicKey.type, x509::KeyType::other);

    // An EC key with explicit parameters: ECDSA without a named curve.
    p.key =
        seq({seq({oid("1.2.840.10045.2.1"), seq({tlv(0x02, {0x01})})}), tlv(0x03, {0x00, 0x04, 0x01, 0x02})});
    // Parameters are given as a SEQUENCE instead of a curve OID, so curve stays empty, while point
    // still takes the bit string's content after its unused-bit count.
    c = parsed(p.build());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->publicKey.type, x509::KeyType::ecdsa);
    EXPECT_EQ(c->publicKey.curve, "");
    EXPECT_EQ(c->publicKey.point, (Bytes{0x04, 0x01, 0x02}));

    // Ed25519: another kind. Unique identifiers and an unknown critical extension are carried along.
    p.key = seq({seq({oid("1.3.101.112")}), tlv(0x03, Bytes(33, 0))});
    // [1] and [2] unique identifiers come before the extensions. The unknown critical extension is
    // accepted, and basic constraints with cA TRUE sets isCA.
    p.afterKey = cat({tlv(0x81, {0x00, 0x01}), tlv(0x82, {0x00}),
                      extensions({ext("1.2.3.4", {0x05, 0x00}, true),
                                  ext("2.5.29.19", seq({tlv(0x01, {0xFF}), tlv(0x02, {0x00})}))})});
    c = parsed(p.build());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->publicKey.type, x509::KeyType::other);
    EXPECT_TRUE(c->isCA);
}

TEST(X509Certificate, KeyUsageBits) {
    struct Case {
        Bytes bitString;
        uint16_t bits;
    };
    // Record bit i is bit i of the BIT STRING, counted from the top of its first content byte. For
    // example, 05 20 sets 0x20, the third bit from the top, which is bit 2, keyEncipherment. 01 04
    // sets bit 5, keyCertSign, and 07 00 80 carries bit 8 in the second byte. A lone unused-bit
    // count gives a present value of 0.
    const Case cases[] = {
        {{0x07, 0x80}, x509::keyusage::digitalSignature},
        {{0x06, 0x40}, x509::keyusage::nonRepudiation},
        {{0x05, 0x20}, x509::keyusage::keyEncipherment},
        {{0x01, 0x04}, x509::keyusage::keyCertSign},
        {{0x07, 0x00, 0x80}, 1u << 8},  // decipherOnly, the ninth bit
        {{0x00}, 0},                    // present, no bit set
    };
    for (const auto& c : cases) {
        Parts p;
        p.afterKey = extensions({ext("2.5.29.15", tlv(0x03, c.bitString))});
        auto cert = parsed(p.build());
        ASSERT_TRUE(cert);
        ASSERT_TRUE(cert->keyUsage);
        EXPECT_EQ(*cert->keyUsage, c.bits);
    }
}

// Each case changes one part of an otherwise valid certificate. The error must start with the
// common prefix and contain that part's own reason, so the test checks where parsing stopped, not
// only that it failed.
TEST(X509Certificate, RefusesMalformedCertificatesWithAClearReason) {
    struct Case {
        const char* what;
        std::function<void(Parts&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"trailing byte", [](Parts& p) { p.trailing = {0x00}; }, "unexpected data after the certificate"},
        {"data after the extensions",
         [](Parts& p) {
             // A NULL where only unique identifiers or extensions may follow the key.
             p.afterKey = {0x05, 0x00};
         },
         "certificate body: unexpected data"},
        {"version 4", [](Parts& p) { p.version = tlv(0xA0, tlv(0x02, {0x03})); }, "unsupported version 4"},
        {"empty serial", [](Parts& p) { p.serial = tlv(0x02, {}); }, "serial number: empty integer"},
        {"serial of the wrong type", [](Parts& p) { p.serial = tlv(0x04, {0x01}); },
         "serial number: unexpected tag 0x04"},
        {"bad time",
         [](Parts& p) {
             // Well-formed time text naming a day that does not exist in its month.
             p.validity = seq({str(0x17, "240231000000Z"), str(0x17, "250101000000Z")});
         },
         "validity start: malformed time"},
        {"time of the wrong type",
         [](Parts& p) {
             // Tag 0x13 is PrintableString, not a time type.
             p.validity = seq({str(0x13, "240101000000Z"), str(0x17, "250101000000Z")});
         },
         "validity start: not a UTCTime or GeneralizedTime"},
        {"validity end missing", [](Parts& p) { p.validity = seq({str(0x17, "240101000000Z")}); },
         "validity end"},
        {"empty RDN", [](Parts& p) { p.subject = name({tlv(0x31, {})}); },
         "subject: empty relative distinguished name"},
        {"attribute without value", [](Parts& p) { p.subject = name({rdn({seq({oid("2.5.4.3")})})}); },
         "subject: attribute value"},
        {"attribute with two values",
         [](Parts& p) {
             // An attribute SEQUENCE holding two values after its type.
             p.issuer = name({rdn({seq({oid("2.5.4.3"), str(0x0C, "a"), str(0x0C, "b")})})});
         },
         "issuer: attribute"},
        {"broken attribute type",
         [](Parts& p) {
             p.subject = name({rdn({atv("2.5.4.3", str(0x0C, "a"))})});
             // Byte 8 is the first content byte of the type OID (30 len, 31 len, 30 len, 06 03,
             // then the content). A subidentifier that begins with 0x80 carries a leading zero
             // group, which is not minimal.
             p.subject[8] = 0x80;
         },
         "subject: object identifier not minimal"},
        {"key not a bit string",
         [](Parts& p) {
             // An OCTET STRING (0x04) where the key's BIT STRING must be.
             p.key = seq({seq({oid("1.2.840.113549.1.1.1")}), tlv(0x04, {0x00})});
         },
         "subject public key info: key: unexpected tag 0x04"},
        {"duplicate extension",
         [](Parts& p) {
             p.afterKey = extensions(
                 {ext("2.5.29.15", tlv(0x03, {0x07, 0x80})), ext("2.5.29.15", tlv(0x03, {0x07, 0x80}))});
         },
         "duplicate extension 2.5.29.15"},
        {"key usage not a bit string",
         [](Parts& p) { p.afterKey = extensions({ext("2.5.29.15", tlv(0x04, {0x00}))}); }, "key usage"},
        {"basic constraints with trailing data",
         [](Parts& p) {
             // A valid empty SEQUENCE followed by one stray byte inside the extension value.
             p.afterKey = extensions({ext("2.5.29.19", cat({seq({}), {0x00}}))});
         },
         "basic constraints"},
        {"negative path length",
         [](Parts& p) {
             // Path length INTEGER 0xFF, which is negative in two's complement.
             p.afterKey = extensions({ext("2.5.29.19", seq({tlv(0x01, {0xFF}), tlv(0x02, {0xFF})}))});
         },
         "path length"},
        {"critical flag of two bytes",
         [](Parts& p) {
             // The BOOLEAN critical flag with two content bytes instead of one.
             p.afterKey = extensions({seq({oid("2.5.29.19"), tlv(0x01, {0xFF, 0xFF}), tlv(0x04, seq({}))})});
         },
         "boolean"},
        {"signature missing", [](Parts& p) { p.signature.clear(); }, "signature: missing"},
        {"bad signature bit string",
         [](Parts& p) {
             // An unused-bit count of 9, above the 7 allowed.
             p.signature = tlv(0x03, {0x09, 0x00});
         },
         "signature: bad count"},
    };
    for (const auto& c : cases) {
        Parts p;
        c.change(p);
        const std::string e = errorOf(p.build());
        // rfind from position 0 is a starts-with check.
        EXPECT_EQ(e.rfind("malformed certificate: ", 0), 0u) << c.what << ": " << e;
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
    }
    EXPECT_EQ(errorOf({}), "malformed certificate: certificate: missing");
    // Length byte 0x80 is the indefinite form, which is refused outright.
    EXPECT_EQ(errorOf({0x30, 0x80, 0x00, 0x00}),
              "malformed certificate: certificate: indefinite length is not allowed");
}

// Every prefix of a valid certificate, from empty up to one byte short, must fail to parse.
TEST(X509Certificate, EveryTruncationIsAnErrorAndNothingIsReadPastTheInput) {
    const Bytes der = certificados::tipico(1);
    ASSERT_TRUE(x509::parseCertificate(der));
    for (size_t n = 0; n < der.size(); ++n) {
        // An exact-size heap copy, so that AddressSanitizer catches any read past the end.
        auto heap = std::make_unique<uint8_t[]>(n);
        std::memcpy(heap.get(), der.data(), n);
        EXPECT_FALSE(x509::parseCertificate(std::span<const uint8_t>(heap.get(), n))) << n;
    }
}

// ---------- Certificates made by OpenSSL, read by both ----------

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// Writes the OID as dotted numbers (no_name set to 1), the same form the record keeps.
std::string objText(const ASN1_OBJECT* o) {
    char buf[256];
    OBJ_obj2txt(buf, sizeof buf, o, 1);
    return buf;
}

// Converts to broken-down time and then to seconds with timegm, read as UTC like the record's
// times.
int64_t opensslTime(const ASN1_TIME* t) {
    struct tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    return timegm(&tm);
}

// Big-endian magnitude with no sign byte, the same form the record keeps for modulus and exponent.
Bytes bnBytes(const BIGNUM* b) {
    Bytes out(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

// Compares the record with OpenSSL's reading of the same bytes.
void expectAgreesWithOpenssl(const Bytes& der, const x509::Certificate& c) {
    // d2i_X509 moves the pointer it is given past what it read, hence the local p.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);

    // OpenSSL keeps a flat list of entries, each with a set index, and a change of index starts
    // the next RDN. Each entry is paired with ours.rdns[rdn][inRdn] and compared by OID, tag and
    // UTF-8 text.
    auto compareName = [](const X509_NAME* ossl, const x509::Name& ours, const char* which) {
        const auto attrs = ours.attributes();
        ASSERT_EQ(static_cast<size_t>(X509_NAME_entry_count(ossl)), attrs.size()) << which;
        int lastSet = -1;
        size_t rdn = 0, inRdn = 0;
        for (int i = 0; i < X509_NAME_entry_count(ossl); ++i) {
            const X509_NAME_ENTRY* e = X509_NAME_get_entry(ossl, i);
            if (i > 0 && X509_NAME_ENTRY_set(e) != lastSet) {
                ++rdn;
                inRdn = 0;
            }
            lastSet = X509_NAME_ENTRY_set(e);
            ASSERT_LT(rdn, ours.rdns.size()) << which;
            ASSERT_LT(inRdn, ours.rdns[rdn].size()) << which;
            const x509::Attribute& a = ours.rdns[rdn][inRdn++];
            EXPECT_EQ(a.oid, objText(X509_NAME_ENTRY_get_object(e))) << which;
            const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
            EXPECT_EQ(a.tag, ASN1_STRING_type(v)) << which;
            unsigned char* utf8 = nullptr;
            const int n = ASN1_STRING_to_UTF8(&utf8, v);
            ASSERT_GE(n, 0) << which;
            EXPECT_EQ(a.text, std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n))) << which;
            OPENSSL_free(utf8);
        }
        // The last RDN index plus one must equal the record's RDN count, and an empty name has
        // none.
        EXPECT_EQ(X509_NAME_entry_count(ossl) ? rdn + 1 : 0, ours.rdns.size()) << which;
    };
    compareName(X509_get_subject_name(x.get()), c.subject, "subject");
    compareName(X509_get_issuer_name(x.get()), c.issuer, "issuer");

    EXPECT_EQ(c.notBefore, opensslTime(X509_get0_notBefore(x.get())));
    EXPECT_EQ(c.notAfter, opensslTime(X509_get0_notAfter(x.get())));

    // Serial: OpenSSL keeps sign and magnitude; the record keeps the two's complement content.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
    EXPECT_EQ(c.serialNegative, ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER);
    unsigned char* enc = nullptr;
    // i2d re-encodes the INTEGER. Skipping the tag and one length byte leaves the content, in the
    // two's complement form the record keeps.
    const int encLen = i2d_ASN1_INTEGER(serial, &enc);
    ASSERT_GT(encLen, 2);
    EXPECT_EQ(c.serial, Bytes(enc + 2, enc + encLen));
    OPENSSL_free(enc);

    const EVP_PKEY* k = X509_get0_pubkey(x.get());
    ASSERT_TRUE(k);
    // Each key kind is checked against OpenSSL's own reading of its parts.
    if (EVP_PKEY_is_a(k, "RSA")) {
        EXPECT_EQ(c.publicKey.type, x509::KeyType::rsa);
        BIGNUM *n = nullptr, *e = nullptr;
        ASSERT_TRUE(EVP_PKEY_get_bn_param(k, "n", &n));
        ASSERT_TRUE(EVP_PKEY_get_bn_param(k, "e", &e));
        EXPECT_EQ(c.publicKey.modulus, bnBytes(n));
        EXPECT_EQ(c.publicKey.exponent, bnBytes(e));
        BN_free(n);
        BN_free(e);
    } else if (EVP_PKEY_is_a(k, "EC")) {
        EXPECT_EQ(c.publicKey.type, x509::KeyType::ecdsa);
        char group[64];
        // The curve's short name goes to a NID and then to its dotted OID, the form the record
        // uses.
        ASSERT_TRUE(EVP_PKEY_get_utf8_string_param(k, "group", group, sizeof group, nullptr));
        EXPECT_EQ(c.publicKey.curve, objText(OBJ_nid2obj(OBJ_sn2nid(group))));
        unsigned char point[256];
        size_t pointLen = 0;
        ASSERT_TRUE(EVP_PKEY_get_octet_string_param(k, "encoded-pub-key", point, sizeof point, &pointLen));
        EXPECT_EQ(c.publicKey.point, Bytes(point, point + pointLen));
    } else {
        EXPECT_EQ(c.publicKey.type, x509::KeyType::other);
    }
    unsigned char* spki = nullptr;
    // Re-encoding the key with i2d_PUBKEY must give the record's spki bytes exactly.
    const int spkiLen = i2d_PUBKEY(const_cast<EVP_PKEY*>(k), &spki);
    EXPECT_EQ(c.publicKey.spki, Bytes(spki, spki + spkiLen));
    OPENSSL_free(spki);

    // Key usage: OpenSSL packs the first two bytes of the bit string little-endian.
    const uint32_t ku = X509_get_key_usage(x.get());
    // X509_get_key_usage returns UINT32_MAX when the extension is absent.
    if (ku == UINT32_MAX) {
        EXPECT_FALSE(c.keyUsage);
    } else {
        ASSERT_TRUE(c.keyUsage);
        uint16_t bits = 0;
        for (unsigned i = 0; i < 9; ++i) {
            // Bits 0 to 7 come from the first byte, top bit first; bit 8 is the top bit of the
            // second byte, which lands at 0x8000.
            const uint32_t mask = i < 8 ? (0x80u >> i) : 0x8000u;
            if (ku & mask) bits |= static_cast<uint16_t>(1u << i);
        }
        EXPECT_EQ(*c.keyUsage, bits);
    }
    auto* bc =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x.get(), NID_basic_constraints, nullptr, nullptr));
    // isCA must match OpenSSL's cA flag, and is false when basic constraints is absent.
    EXPECT_EQ(c.isCA, bc && bc->ca);
    BASIC_CONSTRAINTS_free(bc);
}

struct Fixture {
    const char* what;
    Spec spec;
};

// Each fixture changes modelo in one respect, and every one is checked against OpenSSL below.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> f;
    f.push_back({"plain RSA", modelo()});
    {
        Spec s = modelo();
        s.chave = certificados::chave(TipoChave::ecP256);
        s.usoDeChave = "digitalSignature";
        f.push_back({"ECDSA P-256", s});
    }
    {
        Spec s = modelo();
        // Same magnitude, made negative: 0x10000 - 0x1234 = 0xEDCC, the two content bytes
        // FixtureDetails expects.
        s.serieNegativa = true;
        s.serie = 0x1234;
        f.push_back({"negative serial", s});
    }
    {
        Spec s = modelo();
        // Types repeated and interleaved; FixtureDetails expects commonName to give the last CN.
        s.sujeito = {{"CN", "primeiro"},      {"OU", "um"},
                     {"OU", "dois"},          {"CN", "segundo"},
                     {"serialNumber", "111"}, {"serialNumber", "222", V_ASN1_PRINTABLESTRING}};
        f.push_back({"repeated OU, CN and serial number", s});
    }
    {
        Spec s = modelo();
        s.sujeito = {{"C", "BR", V_ASN1_PRINTABLESTRING},
                     {"O", "ICP-Brasil"},
                     {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
                     {"OU", "RFB e-CPF A3"},
                     {"CN", "JOSÉ DA SILVA:12345678909"}};
        s.usoDeChave = "critical,digitalSignature,nonRepudiation,keyEncipherment";
        f.push_back({"ICP-Brasil subject", s});
    }
    {
        Spec s = modelo();
        s.sujeito = {{"CN", " a,b+c\"d\\e<f>g;h "},
                     {"O", "#um#"},
                     {"L", "São Paulo"},
                     {"ST", "SP"},
                     {"street", "Rua X, 1"},
                     {"postalCode", "01000-000"}};
        f.push_back({"characters to escape", s});
    }
    {
        Spec s = modelo();
        s.sujeito = {{"CN", "x"},
                     {"1.3.6.1.4.1.99999.1", "valor"},
                     {"2.5.4.12", "Diretora", V_ASN1_BMPSTRING},
                     {"emailAddress", "a@b.c", V_ASN1_IA5STRING}};
        // The BMPString must hold UTF-16: set it by hand below.
        s.sujeito[2].valor = std::string("\0D\0i\0r\0e\0t\0o\0r\0a", 16);
        f.push_back({"unknown attribute types", s});
    }
    {
        Spec s = modelo();
        // The last entry is flagged to form a multi-valued RDN.
        s.sujeito = {{"CN", "multi"}, {"OU", "a"}, {"OU", "b", V_ASN1_UTF8STRING, true}};
        f.push_back({"multi-valued RDN", s});
    }
    {
        Spec s = modelo();
        // Four-digit-year times, past the range of UTCTime.
        s.inicioTexto = "20491231235959Z";
        s.fimTexto = "20991231235959Z";
        f.push_back({"GeneralizedTime after 2049", s});
    }
    {
        Spec s = modelo();
        s.restricoes = "critical,CA:TRUE,pathlen:0";
        // cRLSign is key usage bit 6, as FixtureDetails checks.
        s.usoDeChave = "critical,keyCertSign,cRLSign";
        f.push_back({"CA", s});
    }
    {
        Spec s = modelo();
        s.restricoes = "CA:FALSE";
        // decipherOnly sets the ninth bit, which sits in the second byte of the bit string.
        s.usoDeChave = "keyEncipherment,dataEncipherment,encipherOnly,decipherOnly";
        f.push_back({"not a CA, unusual key usage", s});
    }
    {
        Spec s = modelo();
        s.chave = certificados::chave(TipoChave::rsa512);
        f.push_back({"RSA 512", s});
    }
    {
        Spec s = modelo();
        // An empty name with no RDNs, which exercises the zero branch in compareName.
        s.sujeito.clear();
        f.push_back({"empty subject", s});
    }
    return f;
}

TEST(X509Certificate, AgreesWithOpensslOnEveryFixture) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.what);
        const Bytes der = certificados::emitir(f.spec).der;
        auto c = parsed(der);
        ASSERT_TRUE(c);
        // The record keeps the input bytes unchanged.
        EXPECT_EQ(c->der, der);
        expectAgreesWithOpenssl(der, *c);
    }
}

TEST(X509Certificate, FixtureDetails) {
    auto all = fixtures();
    // Finds a fixture by its label and parses it; an unknown label adds a failure and gives null.
    auto get = [&](std::string_view what) {
        for (const auto& f : all)
            if (what == f.what) return parsed(certificados::emitir(f.spec).der);
        ADD_FAILURE() << what;
        return x509::CertificatePtr();
    };
    auto neg = get("negative serial");
    ASSERT_TRUE(neg);
    EXPECT_TRUE(neg->serialNegative);
    EXPECT_EQ(neg->serial, (Bytes{0xED, 0xCC}));  // -0x1234

    auto rep = get("repeated OU, CN and serial number");
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->subject.commonName(), "segundo");
    EXPECT_EQ(rep->subject.values(x509::oid::commonName), (std::vector<std::string>{"primeiro", "segundo"}));

    auto ec = get("ECDSA P-256");
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->publicKey.curve, "1.2.840.10045.3.1.7");
    // 65 bytes is one 0x04 prefix byte plus two 32-byte coordinates, an uncompressed P-256 point.
    EXPECT_EQ(ec->publicKey.point.size(), 65u);

    auto late = get("GeneralizedTime after 2049");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->notBefore, 2524607999);
    EXPECT_EQ(late->notAfter, 4102444799);

    auto ca = get("CA");
    ASSERT_TRUE(ca);
    EXPECT_TRUE(ca->isCA);
    // keyCertSign plus cRLSign, which has no named constant here and is bit 6.
    EXPECT_EQ(*ca->keyUsage, x509::keyusage::keyCertSign | (1u << 6));

    auto plain = get("plain RSA");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->keyUsage);
    EXPECT_FALSE(plain->isCA);
    // 256 modulus bytes with no sign byte.
    EXPECT_EQ(plain->publicKey.modulus.size(), 256u);
}

// ---------- The subject as text ----------

TEST(X509Certificate, DistinguishedNameText) {
    // Per these cases, known labels are written in a fixed order: SERIALNUMBER, CN, OU, O,
    // POSTALCODE, STREET, L, ST, C. Only the last CN and the last serial number appear, and
    // several values of another labelled type are joined by '+'. Other types follow in the reverse
    // of their encoded order, as a dotted OID, '=', '#' and hex DER.
    struct Case {
        const char* what;
        std::vector<Entry> subject;
        const char* text;
    };
    const Case cases[] = {
        {"ICP-Brasil",
         {{"C", "BR", V_ASN1_PRINTABLESTRING},
          {"O", "ICP-Brasil"},
          {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
          {"OU", "RFB e-CPF A3"},
          {"CN", "JOSÉ DA SILVA:12345678909"}},
         "CN=JOSÉ DA SILVA:12345678909,OU=Secretaria da Receita Federal do Brasil - RFB+OU=RFB e-CPF A3,"
         "O=ICP-Brasil,C=BR"},
        {"labelled order, last CN and serial number only",
         {{"C", "BR"},
          {"ST", "SP"},
          {"L", "Campinas"},
          {"street", "Rua A"},
          {"postalCode", "13000"},
          {"O", "Org 1"},
          {"O", "Org 2"},
          {"OU", "u"},
          {"CN", "primeiro"},
          {"serialNumber", "1"},
          {"CN", "segundo"},
          {"serialNumber", "2"}},
         "SERIALNUMBER=2,CN=segundo,OU=u,O=Org 1+O=Org 2,POSTALCODE=13000,STREET=Rua "
         "A,L=Campinas,ST=SP,C=BR"},
        {"escaping",
         {{"CN", " a,b+c\"d\\e<f>g;h "}, {"O", "#um#"}, {"OU", "  "}, {"L", "x # y"}},
         "CN=\\ a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h\\ ,OU=\\ \\ ,O=\\#um#,L=x # y"},
        {"single space", {{"CN", " "}}, "CN=\\ "},
        {"other types in reverse order, text encoded again",
         {{"CN", "x"},
          {"1.2.3.4", "abc", V_ASN1_UTF8STRING},
          {"2.5.4.12", "ção"},
          {"emailAddress", "a@b.c", V_ASN1_IA5STRING},
          {"1.2.3.5", "Az09 '()+,-./:=?", V_ASN1_IA5STRING}},
         "CN=x,1.2.3.5=#1310417a3039202728292b2c2d2e2f3a3d3f,1.2.840.113549.1.9.1=#0c05614062"
         "2e63,2.5.4.12=#0c05c3a7c3a36f,1.2.3.4=#1303616263"},
        {"no labelled types", {{"1.2.3.4", "*"}}, "1.2.3.4=#0c012a"},
        {"empty", {}, ""},
        {"empty values", {{"CN", ""}, {"OU", ""}, {"OU", ""}}, "CN=,OU=+OU="},
    };
    for (const auto& c : cases) {
        Spec s = modelo();
        s.sujeito = c.subject;
        auto cert = parsed(certificados::emitir(s).der);
        ASSERT_TRUE(cert) << c.what;
        EXPECT_EQ(x509::distinguishedNameText(cert->subject), c.text) << c.what;
    }
}

TEST(X509Certificate, DistinguishedNameTextOfValuesThatAreNotText) {
    // An unknown type whose value is an INTEGER is written from its own DER; a common name that is
    // not a string type has no text.
    Parts p;
    p.subject =
        name({rdn({atv("2.5.4.3", tlv(0x02, {0x05}))}), rdn({atv("1.2.3.4", tlv(0x02, {0x01, 0x00}))}),
              rdn({atv("1.2.3.5", str(0x1E, std::string("\0\xE9", 2)))})});
    auto c = parsed(p.build());
    ASSERT_TRUE(c);
    EXPECT_EQ(x509::distinguishedNameText(c->subject), "CN=,1.2.3.5=#0c02c3a9,1.2.3.4=#02020100");
}

}  // namespace
