#include "x509/cms.hpp"

#include <algorithm>
#include <cstring>

#include "x509/civil_date.hpp"
#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace x509::cms {

namespace {

namespace tag = der::tag;
using der::appendElement;
using der::element;

// Concatenation of whole elements, as the content of a constructed one.
Bytes join(std::initializer_list<std::span<const uint8_t>> parts) {
    size_t n = 0;
    for (auto p : parts) n += p.size();
    Bytes out;
    out.reserve(n);
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes sequence(std::initializer_list<std::span<const uint8_t>> parts) { return element(tag::sequence, join(parts)); }

// Byte order of two encodings, a prefix first (X.690's order for a SET OF in DER). Written out
// rather than vector's operator<, which GCC 12 at -O3 flags with a spurious bound warning.
bool encodedBefore(const Bytes& a, const Bytes& b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
}

// A SET OF: its elements sorted by their encodings, as DER requires.
Bytes setOf(std::vector<Bytes> elements, uint8_t t = tag::set) {
    std::sort(elements.begin(), elements.end(), encodedBefore);
    Bytes content;
    for (const Bytes& e : elements) content.insert(content.end(), e.begin(), e.end());
    return element(t, content);
}

// AlgorithmIdentifier with the parameters absent (SHA-2, RFC 5754) or NULL (RSA, RFC 4055).
Bytes algorithm(std::string_view id, bool nullParameters) {
    static constexpr uint8_t null[] = {tag::null, 0x00};
    if (nullParameters) return sequence({der::oid(id), null});
    return sequence({der::oid(id)});
}

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
Bytes attribute(std::string_view type, std::span<const uint8_t> value) {
    return sequence({der::oid(type), element(tag::set, value)});
}

// The issuer Name and the serial INTEGER of a certificate, as encoded in it.
struct IssuerSerial {
    std::span<const uint8_t> issuer;
    std::span<const uint8_t> serial;
};

qa::Result<IssuerSerial> issuerSerial(const Certificate& cert) {
    der::Reader outer(cert.der);
    auto c = outer.expect(tag::sequence, "certificate");
    if (!c) return qa::fail(c.error());
    der::Reader body(c->content);
    auto tbs = body.expect(tag::sequence, "certificate body");
    if (!tbs) return qa::fail(tbs.error());
    der::Reader r(tbs->content);
    auto version = r.optional(tag::explicitTag(0));
    if (!version) return qa::fail(version.error());
    auto serial = r.expect(tag::integer, "serial number");
    if (!serial) return qa::fail(serial.error());
    auto signature = r.expect(tag::sequence, "signature algorithm");
    if (!signature) return qa::fail(signature.error());
    auto issuer = r.expect(tag::sequence, "issuer");
    if (!issuer) return qa::fail(issuer.error());
    return IssuerSerial{issuer->whole, serial->whole};
}

void appendDigits(std::string& out, int64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) out.append(static_cast<size_t>(width) - s.size(), '0');
    out += s;
}

}  // namespace

Bytes timeElement(int64_t seconds) {
    const auto [days, rest] = splitSeconds(seconds);
    const CivilDate date = civilFromDays(days);
    // Years outside what four digits can write are clamped: no signing clock reaches them.
    const int64_t y = std::clamp<int64_t>(date.year, 0, 9999);
    const bool utc = y >= 1950 && y <= 2049;
    std::string text;
    appendDigits(text, utc ? y % 100 : y, utc ? 2 : 4);
    appendDigits(text, date.month, 2);
    appendDigits(text, date.day, 2);
    appendDigits(text, rest / 3600, 2);
    appendDigits(text, rest / 60 % 60, 2);
    appendDigits(text, rest % 60, 2);
    text += 'Z';
    return element(utc ? tag::utcTime : tag::generalizedTime,
                   std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

qa::Result<Bytes> signedAttributes(const Certificate& signer, const AttributeInput& in) {
    if (in.messageDigest.size() != 32) return qa::fail(qa::plainError("message digest is not 32 bytes"));
    auto is = issuerSerial(signer);
    if (!is) return qa::fail(qa::wrapError("signer's certificate", is.error()));

    std::vector<Bytes> attributes;
    attributes.push_back(attribute(oid::contentType, der::oid(oid::data)));
    attributes.push_back(attribute(oid::messageDigest, element(tag::octetString, in.messageDigest)));

    // SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2 }
    // ESSCertIDv2 ::= SEQUENCE { certHash OCTET STRING, issuerSerial IssuerSerial } (sha256, the
    // default hash algorithm, is left out, as DER requires of a default value)
    // IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }, the issuer as one
    // directoryName ([4] EXPLICIT Name).
    const auto certHash = crypto::sha256(signer.der);
    const Bytes generalNames = sequence({element(tag::explicitTag(4), is->issuer)});
    const Bytes essCertId = sequence({element(tag::octetString, certHash), sequence({generalNames, is->serial})});
    attributes.push_back(attribute(oid::signingCertificateV2, sequence({sequence({essCertId})})));

    if (in.signingTime) attributes.push_back(attribute(oid::signingTime, timeElement(*in.signingTime)));

    if (in.policy) {
        const Policy& p = *in.policy;
        auto policyOid = der::oidContent(p.oid);
        if (!policyOid) return qa::fail(qa::wrapError("policy identifier", policyOid.error()));
        if (p.sha256.size() != 32) return qa::fail(qa::plainError("policy hash is not 32 bytes"));
        if (!std::all_of(p.uri.begin(), p.uri.end(), [](char ch) { return ch > 0x20 && ch < 0x7F; }))
            return qa::fail(qa::plainError("policy URI is not printable ASCII"));
        // SignaturePolicyId ::= SEQUENCE { sigPolicyId OID, sigPolicyHash OtherHashAlgAndValue,
        //   sigPolicyQualifiers SEQUENCE OF SigPolicyQualifierInfo OPTIONAL }
        Bytes fields = join({element(tag::oid, *policyOid),
                             sequence({algorithm(oid::sha256, false), element(tag::octetString, p.sha256)})});
        if (!p.uri.empty()) {
            const std::span uri(reinterpret_cast<const uint8_t*>(p.uri.data()), p.uri.size());
            const Bytes qualifier = sequence({der::oid(oid::spUri), element(tag::ia5String, uri)});
            appendElement(fields, tag::sequence, qualifier);
        }
        attributes.push_back(attribute(oid::sigPolicyId, element(tag::sequence, fields)));
    }
    return setOf(std::move(attributes));
}

qa::Result<Bytes> signedData(const Certificate& signer, std::span<const CertificatePtr> chain,
                             std::span<const uint8_t> signedAttributes, std::span<const uint8_t> signature) {
    if (signedAttributes.empty() || signedAttributes[0] != tag::set)
        return qa::fail(qa::plainError("signed attributes are not a SET"));
    {
        der::Reader r(signedAttributes);
        if (auto e = r.next(); !e) return qa::fail(qa::wrapError("signed attributes", e.error()));
        if (auto f = r.finish("signed attributes"); !f) return qa::fail(f.error());
    }
    auto is = issuerSerial(signer);
    if (!is) return qa::fail(qa::wrapError("signer's certificate", is.error()));

    std::vector<Bytes> certificates{signer.der};
    for (const CertificatePtr& c : chain) {
        if (c && std::find(certificates.begin(), certificates.end(), c->der) == certificates.end())
            certificates.push_back(c->der);
    }

    // The signed attributes go in with the [0] IMPLICIT tag in place of the SET tag they were
    // signed with.
    Bytes attrs(signedAttributes.begin(), signedAttributes.end());
    attrs[0] = tag::explicitTag(0);

    static constexpr uint8_t version1[] = {tag::integer, 0x01, 0x01};
    const Bytes sha256 = algorithm(oid::sha256, false);
    const Bytes signerInfo = sequence({version1, sequence({is->issuer, is->serial}), sha256, attrs,
                                       algorithm(oid::rsaEncryption, true), element(tag::octetString, signature)});
    const Bytes content = sequence({version1, element(tag::set, sha256), sequence({der::oid(oid::data)}),
                                    setOf(std::move(certificates), tag::explicitTag(0)),
                                    element(tag::set, signerInfo)});
    return sequence({der::oid(oid::signedData), element(tag::explicitTag(0), content)});
}

}  // namespace x509::cms
