// An X.509 certificate parsed from DER. The record keeps the original bytes and exposes what the
// listing, the signer and the signing handlers read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/erro.hpp"
#include "x509/icp_brasil.hpp"

namespace x509 {

using qa::Bytes;

// One attribute of a distinguished name, e.g. CN=Maria.
struct Attribute {
    std::string oid;    // dotted decimal, e.g. "2.5.4.3"
    uint8_t tag = 0;    // ASN.1 tag of the value (0x0C UTF8String, 0x13 PrintableString, ...)
    Bytes valueDer;     // the value's whole DER encoding (tag, length, content)
    std::string text;   // the value as UTF-8 text when it is a string type, else empty
};

// A distinguished name: its relative distinguished names in certificate order, each a set of
// attributes in encoding order.
struct Name {
    std::vector<std::vector<Attribute>> rdns;

    // Every attribute in certificate order, flattened.
    std::vector<const Attribute*> attributes() const;
    // The values of one attribute type, in certificate order.
    std::vector<std::string> values(std::string_view oid) const;
    // The last common name, or empty.
    std::string commonName() const;
};

namespace oid {
inline constexpr std::string_view commonName = "2.5.4.3";
inline constexpr std::string_view serialNumber = "2.5.4.5";
inline constexpr std::string_view country = "2.5.4.6";
inline constexpr std::string_view locality = "2.5.4.7";
inline constexpr std::string_view state = "2.5.4.8";
inline constexpr std::string_view street = "2.5.4.9";
inline constexpr std::string_view organization = "2.5.4.10";
inline constexpr std::string_view organizationalUnit = "2.5.4.11";
inline constexpr std::string_view postalCode = "2.5.4.17";
}  // namespace oid

enum class KeyType { rsa, ecdsa, other };

struct PublicKey {
    KeyType type = KeyType::other;
    Bytes modulus;   // RSA: big-endian, no leading zero bytes
    Bytes exponent;  // RSA: big-endian
    std::string curve;  // ECDSA: the named curve's OID, dotted
    Bytes point;        // ECDSA: the encoded point
    Bytes spki;         // the whole SubjectPublicKeyInfo DER
};

// Key usage bits as numbered in RFC 5280 (bit 0 digitalSignature, bit 1 nonRepudiation, ...).
namespace keyusage {
inline constexpr uint16_t digitalSignature = 1u << 0;
inline constexpr uint16_t nonRepudiation = 1u << 1;
inline constexpr uint16_t keyEncipherment = 1u << 2;
inline constexpr uint16_t keyCertSign = 1u << 5;
}  // namespace keyusage

struct Certificate {
    Bytes der;               // the whole certificate as given
    Bytes serial;            // the INTEGER's content bytes (two's complement, as encoded)
    bool serialNegative = false;
    Name issuer;
    Name subject;
    int64_t notBefore = 0;   // seconds since 1970-01-01T00:00:00Z
    int64_t notAfter = 0;
    PublicKey publicKey;
    std::optional<uint16_t> keyUsage;  // absent when the extension is absent
    bool isCA = false;                 // basic constraints say CA
    // Holder data of the subject alternative name and the kind of the certificate policies. A
    // problem with either leaves the certificate readable; the status says what it was.
    IcpBrasil icpBrasil;
};

using CertificatePtr = std::shared_ptr<const Certificate>;

// Parses one DER certificate; trailing bytes are an error. Errors carry a short English text.
qa::Result<CertificatePtr> parseCertificate(std::span<const uint8_t> der);

// Parses one DER SubjectPublicKeyInfo on its own (a key published outside a certificate);
// trailing bytes are an error.
qa::Result<PublicKey> parseSubjectPublicKeyInfo(std::span<const uint8_t> der);

// The subject's distinguished name as text, by the labelled-order rules of the listing.
std::string distinguishedNameText(const Name& name);

}  // namespace x509
