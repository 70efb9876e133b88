// A detached CMS SignedData (RFC 5652) for one signer with an RSA key, in the CAdES shape
// (ETSI EN 319 122-1): the signed attributes a document's digest is signed through, and the
// ContentInfo that carries them, the signature and the certificates. Everything is DER.
//
// The signer's key signs SHA-256 of `signedAttributes(...)` (RSASSA-PKCS1-v1_5); `signedData`
// then puts those same bytes, with the [0] IMPLICIT tag, into the SignerInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/erro.hpp"
#include "x509/certificate.hpp"

namespace x509::cms {

namespace oid {
inline constexpr std::string_view data = "1.2.840.113549.1.7.1";
inline constexpr std::string_view signedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view contentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view messageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view signingTime = "1.2.840.113549.1.9.5";
inline constexpr std::string_view signingCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr std::string_view sigPolicyId = "1.2.840.113549.1.9.16.2.15";
inline constexpr std::string_view spUri = "1.2.840.113549.1.9.16.5.1";
inline constexpr std::string_view sha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view rsaEncryption = "1.2.840.113549.1.1.1";
}  // namespace oid

// The signature policy the signer signs under (signature-policy-identifier): its OID, the SHA-256
// of the policy document, and optionally the document's address (an ASCII URI).
struct Policy {
    std::string oid;
    Bytes sha256;
    std::string uri;
};

struct AttributeInput {
    std::span<const uint8_t> messageDigest;  // the content's SHA-256, 32 bytes
    std::optional<int64_t> signingTime;      // seconds since 1970, UTC; absent: no signing time
    const Policy* policy = nullptr;          // absent: no policy attribute
};

// The signed attributes as a DER SET OF Attribute (tag 0x31, sorted by encoding), which is what
// the signature covers: content type id-data, the message digest, signing-certificate-v2 (SHA-256
// of the signer's certificate with its issuer and serial number), the signing time when given
// (UTCTime up to 2049, GeneralizedTime after), the policy when given.
qa::Result<Bytes> signedAttributes(const Certificate& signer, const AttributeInput& in);

// The ContentInfo of a detached SignedData: version 1, digest sha256, no content, the signer's
// certificate and `chain` (duplicates of the signer dropped) in the certificate set, one
// SignerInfo (version 1, issuer and serial number, sha256, the signed attributes, rsaEncryption,
// the signature).
qa::Result<Bytes> signedData(const Certificate& signer, std::span<const CertificatePtr> chain,
                             std::span<const uint8_t> signedAttributes, std::span<const uint8_t> signature);

// The time as a DER UTCTime (1950 to 2049) or GeneralizedTime element, whole seconds, "Z".
Bytes timeElement(int64_t seconds);

}  // namespace x509::cms
