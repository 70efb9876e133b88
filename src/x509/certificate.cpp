/*
 * Parses a DER certificate into a shared Certificate record, and renders a distinguished name as
 * text. parse checks the outer frame first: the body, the signature algorithm, a signature bit
 * string, and nothing after them. parseTbs then walks the body's fields in their fixed order and
 * hands names, times, the key and each extension to the helpers above it. Each failure is wrapped
 * by at with the place it happened, and parseCertificate adds the outer context.
 * distinguishedNameText reads a Name through the labels table: labelled types come first, then the
 * rest as OID=#hex.
 */
#include "x509/certificate.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "x509/crypto.hpp"
#include "x509/der.hpp"

namespace x509 {

namespace {

namespace tag = der::tag;
using der::Element;
using der::Reader;

// Dotted OIDs, compared as text with der::oidText's output; only these two key algorithms and four
// extension types are interpreted.
constexpr std::string_view rsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view ecPublicKey = "1.2.840.10045.2.1";
constexpr std::string_view keyUsageExt = "2.5.29.15";
constexpr std::string_view basicConstraintsExt = "2.5.29.19";
constexpr std::string_view subjectAltNameExt = "2.5.29.17";
constexpr std::string_view certificatePoliciesExt = "2.5.29.32";

// "where: problem", keeping the innermost text readable.
qa::Error at(std::string_view where, const qa::Error& cause) {
    // Nested calls build a path: at("issuer", at("attribute value", e)) gives "issuer: attribute
    // value: " followed by the text of e.
    std::string s(where);
    s += ": ";
    s += qa::errorText(cause);
    return qa::plainError(std::move(s));
}

// Elements view the caller's buffer, so the record keeps its own bytes.
Bytes copy(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
struct Algorithm {
    // parameters is absent when the sequence ends after the OID; any tag is accepted there.
    std::string oid;
    std::optional<Element> parameters;
};

// Reads the OID, then at most one more element as parameters; finish reports anything after that.
qa::Result<Algorithm> parseAlgorithm(const Element& seq, std::string_view what) {
    Reader r(seq.content);
    auto id = r.expect(tag::oid, "algorithm");
    if (!id) return qa::fail(at(what, id.error()));
    auto text = der::oidText(id->content);
    if (!text) return qa::fail(at(what, text.error()));
    Algorithm a{std::move(*text), std::nullopt};
    if (!r.empty()) {
        auto p = r.next();
        if (!p) return qa::fail(at(what, p.error()));
        a.parameters = *p;
    }
    if (auto f = r.finish(what); !f) return qa::fail(f.error());
    return a;
}

// Each RDN is a SET of one or more SEQUENCEs, each holding an OID and one value of any tag. A name
// with no RDNs yields empty rdns, but an empty SET is refused. The attributes are kept in their
// encoded order, not sorted.
qa::Result<Name> parseName(const Element& seq, std::string_view what) {
    Name name;
    Reader rdns(seq.content);
    while (!rdns.empty()) {
        auto set = rdns.expect(tag::set, "relative distinguished name");
        if (!set) return qa::fail(at(what, set.error()));
        Reader atvs(set->content);
        if (atvs.empty()) return qa::fail(at(what, qa::plainError("empty relative distinguished name")));
        std::vector<Attribute> rdn;
        while (!atvs.empty()) {
            auto atv = atvs.expect(tag::sequence, "attribute");
            if (!atv) return qa::fail(at(what, atv.error()));
            Reader parts(atv->content);
            auto type = parts.expect(tag::oid, "attribute type");
            if (!type) return qa::fail(at(what, type.error()));
            auto value = parts.next();
            if (!value) return qa::fail(at(what, at("attribute value", value.error())));
            if (auto f = parts.finish("attribute"); !f) return qa::fail(at(what, f.error()));
            auto oid = der::oidText(type->content);
            if (!oid) return qa::fail(at(what, oid.error()));
            Attribute a;
            a.oid = std::move(*oid);
            a.tag = value->tag;
            // valueDer keeps the exact encoding, which otherValueDer returns unchanged for values
            // that are not strings.
            a.valueDer = copy(value->whole);
            if (der::isStringTag(value->tag)) a.text = der::stringText(value->tag, value->content);
            rdn.push_back(std::move(a));
        }
        name.rdns.push_back(std::move(rdn));
    }
    return name;
}

// Consumes the next element of r, so two calls on the validity reader read notBefore and then
// notAfter; any tag other than the two time tags is refused before conversion.
qa::Result<int64_t> parseTime(Reader& r, std::string_view what) {
    auto e = r.next();
    if (!e) return qa::fail(at(what, e.error()));
    if (e->tag != tag::utcTime && e->tag != tag::generalizedTime)
        return qa::fail(at(what, qa::plainError("not a UTCTime or GeneralizedTime")));
    auto t = der::time(e->tag, e->content);
    if (!t) return qa::fail(at(what, t.error()));
    return *t;
}

// An unsigned big-endian integer without leading zero bytes, or nullopt when negative or malformed.
std::optional<Bytes> positive(std::span<const uint8_t> content) {
    // Examples: 00 C3 5A gives C3 5A, with the sign pad dropped; FF 01 gives nullopt because it is
    // negative; 00 gives nullopt, so a zero modulus or exponent is refused too.
    if (!der::checkInteger(content) || (content[0] & 0x80)) return std::nullopt;
    while (content.size() > 1 && content[0] == 0) content = content.subspan(1);
    if (content.size() == 1 && content[0] == 0) return std::nullopt;
    return copy(content);
}

// Reads the key inside the SubjectPublicKeyInfo. A key that this reader does not understand, or
// whose inner encoding is broken, is kept as a key of another kind: the certificate stays readable,
// and nothing can use the key.
qa::Result<PublicKey> parsePublicKey(const Element& spki) {
    // key starts as type other with spki already set, so every early return below still keeps the
    // raw SPKI. Only a broken outer structure fails the parse: the algorithm sequence, the bit
    // string, or anything after them.
    PublicKey key;
    key.spki = copy(spki.whole);
    Reader r(spki.content);
    auto algSeq = r.expect(tag::sequence, "algorithm");
    if (!algSeq) return qa::fail(algSeq.error());
    auto alg = parseAlgorithm(*algSeq, "algorithm");
    if (!alg) return qa::fail(alg.error());
    auto bits = r.expect(tag::bitString, "key");
    if (!bits) return qa::fail(bits.error());
    if (auto f = r.finish("subject public key info"); !f) return qa::fail(f.error());
    auto bs = der::bitString(bits->content);
    if (!bs) return qa::fail(at("key", bs.error()));
    // A key bit string with unused bits is kept as other.
    if (bs->unusedBits != 0) return key;

    if (alg->oid == rsaEncryption) {
        // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
        Reader outer(bs->bytes);
        // The bit string must hold exactly one SEQUENCE of two positive INTEGERs and nothing more;
        // any other shape leaves the type as other instead of failing.
        auto seq = outer.expect(tag::sequence, "RSA key");
        if (!seq || !outer.empty()) return key;
        Reader in(seq->content);
        auto n = in.expect(tag::integer, "modulus");
        if (!n) return key;
        auto e = in.expect(tag::integer, "exponent");
        if (!e || !in.empty()) return key;
        auto modulus = positive(n->content);
        auto exponent = positive(e->content);
        if (!modulus || !exponent) return key;
        key.type = KeyType::rsa;
        key.modulus = std::move(*modulus);
        key.exponent = std::move(*exponent);
    } else if (alg->oid == ecPublicKey) {
        // Every EC key is typed ecdsa. curve stays empty unless the parameters are a named-curve
        // OID, and the point bytes are stored without being checked.
        key.type = KeyType::ecdsa;
        if (alg->parameters && alg->parameters->tag == tag::oid) {
            if (auto curve = der::oidText(alg->parameters->content)) key.curve = std::move(*curve);
        }
        key.point = copy(bs->bytes);
    }
    return key;
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }. The
// critical flag is checked for its encoding only and is not kept. seen collects the OIDs of this
// certificate for the duplicate check.
qa::Result<void> parseExtension(const Element& seq, Certificate& cert, std::vector<std::string>& seen) {
    Reader r(seq.content);
    auto id = r.expect(tag::oid, "extension id");
    if (!id) return qa::fail(id.error());
    auto oid = der::oidText(id->content);
    if (!oid) return qa::fail(oid.error());
    auto critical = r.optional(tag::boolean);
    if (!critical) return qa::fail(critical.error());
    if (*critical) {
        if (auto b = der::boolean((*critical)->content); !b) return qa::fail(b.error());
    }
    auto value = r.expect(tag::octetString, "extension value");
    if (!value) return qa::fail(value.error());
    if (auto f = r.finish("extension"); !f) return qa::fail(f.error());
    // Two copies of one extension would leave its meaning open; such a certificate is refused.
    if (std::find(seen.begin(), seen.end(), *oid) != seen.end())
        return qa::fail(qa::plainError("duplicate extension " + *oid));
    seen.push_back(*oid);

    if (*oid == keyUsageExt) {
        Reader in(value->content);
        auto bits = in.expect(tag::bitString, "key usage");
        if (!bits) return qa::fail(bits.error());
        if (auto f = in.finish("key usage"); !f) return qa::fail(f.error());
        auto bs = der::bitString(bits->content);
        if (!bs) return qa::fail(at("key usage", bs.error()));
        uint16_t usage = 0;
        // Bit i of the string, counting from the high bit of the first byte, becomes bit i of
        // usage, capped at 16. Example: bytes {0xC0} with 6 unused bits give count 2 and usage
        // 0x0003, that is digitalSignature|nonRepudiation. An extension with no bits set still
        // stores 0, which differs from an absent one.
        const size_t count = std::min<size_t>(bs->bytes.size() * 8 - bs->unusedBits, 16);
        for (size_t i = 0; i < count; ++i) {
            if (bs->bytes[i / 8] & (0x80 >> (i % 8))) usage |= static_cast<uint16_t>(1u << i);
        }
        cert.keyUsage = usage;
    } else if (*oid == basicConstraintsExt) {
        // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
        Reader in(value->content);
        auto bc = in.expect(tag::sequence, "basic constraints");
        if (!bc) return qa::fail(bc.error());
        if (auto f = in.finish("basic constraints"); !f) return qa::fail(f.error());
        Reader fields(bc->content);
        auto ca = fields.optional(tag::boolean);
        if (!ca) return qa::fail(at("basic constraints", ca.error()));
        if (*ca) {
            auto b = der::boolean((*ca)->content);
            if (!b) return qa::fail(at("basic constraints", b.error()));
            // isCA changes only when cA is encoded; otherwise it stays false.
            cert.isCA = *b;
        }
        auto pathLen = fields.optional(tag::integer);
        if (!pathLen) return qa::fail(at("basic constraints", pathLen.error()));
        if (*pathLen) {
            // The path length is validated but not stored.
            if (auto n = der::smallUnsigned((*pathLen)->content); !n)
                return qa::fail(at("basic constraints: path length", n.error()));
        }
        if (auto f = fields.finish("basic constraints"); !f) return qa::fail(f.error());
    } else if (*oid == subjectAltNameExt) {
        // Both the subject alternative name and the policies write icpBrasil, in either order.
        // kind is saved across the whole replacement so that a policies extension read earlier is
        // not lost.
        std::string kind = std::move(cert.icpBrasil.kind);
        cert.icpBrasil = readHolderData(value->content);
        cert.icpBrasil.kind = std::move(kind);
    } else if (*oid == certificatePoliciesExt) {
        // Only kind is set, which leaves the holder data of an earlier subject alternative name in
        // place.
        cert.icpBrasil.kind = readPolicyKind(value->content);
    }
    return {};
}

// Optional fields are tried with r.optional, which stays empty when the next tag differs. cert is
// filled as the fields are read, so a failure leaves it partly written; parse then drops it.
qa::Result<void> parseTbs(const Element& tbs, Certificate& cert) {
    Reader r(tbs.content);

    auto version = r.optional(tag::explicitTag(0));
    if (!version) return qa::fail(at("version", version.error()));
    if (*version) {
        Reader v((*version)->content);
        auto n = v.expect(tag::integer, "version");
        if (!n) return qa::fail(n.error());
        if (auto f = v.finish("version"); !f) return qa::fail(f.error());
        auto value = der::smallUnsigned(n->content);
        if (!value) return qa::fail(at("version", value.error()));
        // The encoded value is one less than the version, so 0, 1 and 2 stand for v1 to v3. An
        // encoded 3 reports "unsupported version 4".
        if (*value > 2) return qa::fail(qa::plainError("unsupported version " + std::to_string(*value + 1)));
    }

    // The serial number is kept as encoded; a negative one is accepted, since issuers have made them.
    auto serial = r.expect(tag::integer, "serial number");
    if (!serial) return qa::fail(serial.error());
    if (serial->content.empty()) return qa::fail(qa::plainError("serial number: empty integer"));
    cert.serial = copy(serial->content);
    // The sign comes from the top bit of the first content byte, so 80 01 is negative; the bytes
    // are stored unchanged.
    cert.serialNegative = (serial->content[0] & 0x80) != 0;

    auto sigAlg = r.expect(tag::sequence, "signature algorithm");
    if (!sigAlg) return qa::fail(sigAlg.error());
    // Checked for form only; the result is discarded.
    if (auto a = parseAlgorithm(*sigAlg, "signature algorithm"); !a) return qa::fail(a.error());

    auto issuer = r.expect(tag::sequence, "issuer");
    if (!issuer) return qa::fail(issuer.error());
    auto issuerName = parseName(*issuer, "issuer");
    if (!issuerName) return qa::fail(issuerName.error());
    cert.issuer = std::move(*issuerName);

    auto validity = r.expect(tag::sequence, "validity");
    if (!validity) return qa::fail(validity.error());
    Reader times(validity->content);
    auto notBefore = parseTime(times, "validity start");
    if (!notBefore) return qa::fail(notBefore.error());
    auto notAfter = parseTime(times, "validity end");
    if (!notAfter) return qa::fail(notAfter.error());
    if (auto f = times.finish("validity"); !f) return qa::fail(f.error());
    cert.notBefore = *notBefore;
    cert.notAfter = *notAfter;

    auto subject = r.expect(tag::sequence, "subject");
    if (!subject) return qa::fail(subject.error());
    auto subjectName = parseName(*subject, "subject");
    if (!subjectName) return qa::fail(subjectName.error());
    cert.subject = std::move(*subjectName);

    auto spki = r.expect(tag::sequence, "subject public key info");
    if (!spki) return qa::fail(spki.error());
    auto key = parsePublicKey(*spki);
    if (!key) return qa::fail(at("subject public key info", key.error()));
    cert.publicKey = std::move(*key);

    // issuerUniqueID [1] and then subjectUniqueID [2] are validated as bit strings and dropped.
    for (unsigned n : {1u, 2u}) {
        auto uid = r.optional(tag::implicitTag(n));
        if (!uid) return qa::fail(at("unique identifier", uid.error()));
        if (*uid) {
            if (auto bs = der::bitString((*uid)->content); !bs)
                return qa::fail(at("unique identifier", bs.error()));
        }
    }

    // The [3] wrapper must hold exactly one SEQUENCE; an empty list is accepted.
    auto extensions = r.optional(tag::explicitTag(3));
    if (!extensions) return qa::fail(at("extensions", extensions.error()));
    if (*extensions) {
        Reader outer((*extensions)->content);
        auto list = outer.expect(tag::sequence, "extensions");
        if (!list) return qa::fail(list.error());
        if (auto f = outer.finish("extensions"); !f) return qa::fail(f.error());
        Reader items(list->content);
        std::vector<std::string> seen;
        while (!items.empty()) {
            auto ext = items.expect(tag::sequence, "extension");
            if (!ext) return qa::fail(at("extensions", ext.error()));
            if (auto ok = parseExtension(*ext, cert, seen); !ok)
                return qa::fail(at("extensions", ok.error()));
        }
    }

    // An optional field out of its place is left unread, so finish reports it together with any
    // other trailing data.
    return r.finish("certificate body");
}

// Checks the whole frame before allocating and parsing the body. The outer signature algorithm and
// the signature bits are validated for form but not kept.
qa::Result<CertificatePtr> parse(std::span<const uint8_t> der) {
    Reader top(der);
    auto certSeq = top.expect(tag::sequence, "certificate");
    if (!certSeq) return qa::fail(certSeq.error());
    if (!top.empty()) return qa::fail(qa::plainError("unexpected data after the certificate"));

    Reader r(certSeq->content);
    auto tbs = r.expect(tag::sequence, "certificate body");
    if (!tbs) return qa::fail(tbs.error());
    auto sigAlg = r.expect(tag::sequence, "signature algorithm");
    if (!sigAlg) return qa::fail(sigAlg.error());
    if (auto a = parseAlgorithm(*sigAlg, "signature algorithm"); !a) return qa::fail(a.error());
    auto sig = r.expect(tag::bitString, "signature");
    if (!sig) return qa::fail(sig.error());
    if (auto bs = der::bitString(sig->content); !bs) return qa::fail(at("signature", bs.error()));
    if (auto f = r.finish("certificate"); !f) return qa::fail(f.error());

    auto cert = std::make_shared<Certificate>();
    if (auto ok = parseTbs(*tbs, *cert); !ok) return qa::fail(ok.error());
    // Copied only after the body parsed. Because nothing followed the outer sequence, this is
    // exactly the certificate's encoding.
    cert->der = copy(der);
    return CertificatePtr(std::move(cert));
}

// Backslash before the characters that would end or change a value in the text.
void appendEscaped(std::string& out, std::string_view v) {
    for (size_t i = 0; i < v.size(); ++i) {
        const char ch = v[i];
        bool escape = false;
        switch (ch) {
            case ',':
            case '+':
            case '"':
            case '\\':
            case '<':
            case '>':
            case ';':
                escape = true;
                break;
            case ' ':
                escape = i == 0 || i + 1 == v.size();
                break;
            case '#':
                escape = i == 0;
                break;
            default:
                break;
        }
        if (escape) out += '\\';
        out += ch;
    }
}

// lastOnly types print only their last occurrence; the others print every occurrence, joined with
// '+'.
struct Label {
    std::string_view oid;
    std::string_view label;
    bool lastOnly;
};

// The order of this table is the output order, whatever the certificate's order: SERIALNUMBER
// first, C last.
constexpr std::array<Label, 9> labels{{
    {oid::serialNumber, "SERIALNUMBER", true},
    {oid::commonName, "CN", true},
    {oid::organizationalUnit, "OU", false},
    {oid::organization, "O", false},
    {oid::postalCode, "POSTALCODE", false},
    {oid::street, "STREET", false},
    {oid::locality, "L", false},
    {oid::state, "ST", false},
    {oid::country, "C", false},
}};

// Attributes whose OID is not in the table go to the "#" part of distinguishedNameText.
bool isLabelled(std::string_view oid) {
    return std::any_of(labels.begin(), labels.end(), [&](const Label& l) { return l.oid == oid; });
}

// The value of an unlabelled attribute for its "#" form: a text value is encoded again, as a
// PrintableString when it can be one and as a UTF8String otherwise; any other value as it came.
Bytes otherValueDer(const Attribute& a) {
    // Example: a string value "AB" is re-encoded as a PrintableString, 13 02 41 42.
    if (!der::isStringTag(a.tag)) return a.valueDer;
    Bytes out;
    out.reserve(a.text.size() + 6);
    der::appendHeader(out, der::isPrintable(a.text) ? tag::printableString : tag::utf8String, a.text.size());
    out.insert(out.end(), a.text.begin(), a.text.end());
    return out;
}

}  // namespace

// The pointers point into rdns and are valid only while this Name lives unchanged.
std::vector<const Attribute*> Name::attributes() const {
    std::vector<const Attribute*> out;
    for (const auto& rdn : rdns)
        for (const auto& a : rdn) out.push_back(&a);
    return out;
}

// A value that is not a string adds an empty string, since its text is empty.
std::vector<std::string> Name::values(std::string_view oid) const {
    std::vector<std::string> out;
    for (const auto& rdn : rdns)
        for (const auto& a : rdn)
            if (a.oid == oid) out.push_back(a.text);
    return out;
}

// Takes the last CN in certificate order, the same one distinguishedNameText prints. The result is
// empty both when there is no CN and when the last CN is not a string.
std::string Name::commonName() const {
    const Attribute* last = nullptr;
    for (const auto& rdn : rdns)
        for (const auto& a : rdn)
            if (a.oid == oid::commonName) last = &a;
    return last ? last->text : std::string();
}

// Every error, already carrying its at path, gains the "malformed certificate" context.
qa::Result<CertificatePtr> parseCertificate(std::span<const uint8_t> der) {
    auto c = parse(der);
    if (!c) return qa::fail(qa::wrapError("malformed certificate", c.error()));
    return c;
}

// Reads the key as a certificate's is read, so an unrecognised key still succeeds as type other
// with spki set.
qa::Result<PublicKey> parseSubjectPublicKeyInfo(std::span<const uint8_t> der) {
    Reader r(der);
    auto spki = r.expect(tag::sequence, "subject public key info");
    if (!spki) return qa::fail(spki.error());
    if (auto f = r.finish("public key"); !f) return qa::fail(f.error());
    return parsePublicKey(*spki);
}

// Example: C=BR, O=Org, OU=A, OU=B, CN=One, CN=Two gives "CN=Two,OU=A+OU=B,O=Org,C=BR". Unlabelled
// attributes follow after these.
std::string distinguishedNameText(const Name& name) {
    const auto all = name.attributes();
    std::string out;
    // Puts a comma only between entries, never before the first.
    auto separate = [&] {
        if (!out.empty()) out += ',';
    };
    for (const Label& l : labels) {
        const Attribute* last = nullptr;
        bool any = false;
        std::string entry;
        for (const Attribute* a : all) {
            if (a->oid != l.oid) continue;
            last = a;
            if (l.lastOnly) continue;
            if (any) entry += '+';
            entry += l.label;
            entry += '=';
            appendEscaped(entry, a->text);
            any = true;
        }
        // A type with no attribute leaves no entry and no comma.
        if (!last) continue;
        if (l.lastOnly) {
            entry += l.label;
            entry += '=';
            appendEscaped(entry, last->text);
        }
        separate();
        out += entry;
    }
    // Unlabelled attributes come in reverse certificate order, each written as its dotted OID,
    // then "=#", then the hex of otherValueDer.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const Attribute& a = **it;
        if (isLabelled(a.oid)) continue;
        separate();
        out += a.oid;
        out += "=#";
        out += crypto::hexLower(otherValueDer(a));
    }
    return out;
}

}  // namespace x509
