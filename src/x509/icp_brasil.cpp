/*
 * Reads ICP-Brasil holder fields from the DER of a subject alternative name, and a certificate
 * kind from the DER of certificate policies, and checks CPF and CNPJ check digits. readHolderData
 * calls read, which walks the GeneralNames and skips everything but [0] otherName entries. Each
 * such entry is unwrapped by parseOtherName, decoded to code points by valueText, and sent by its
 * OID to readPerson, readCnpj or readName, which write into the IcpBrasil passed down. The first
 * refusal stops the walk, and only its status and reason are returned. readPolicyKind separately
 * matches policy OIDs against kFamilies.
 */
#include "x509/icp_brasil.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/utf.hpp"
#include "x509/der.hpp"

namespace x509 {

namespace {

namespace tag = der::tag;
using der::Reader;

// The only otherName types read, compared as dotted text from der::oidText. Every other otherName
// OID is skipped.
constexpr std::string_view personData = "2.16.76.1.3.1";
constexpr std::string_view responsibleName = "2.16.76.1.3.2";
constexpr std::string_view companyCnpj = "2.16.76.1.3.3";
constexpr std::string_view responsibleData = "2.16.76.1.3.4";

// The fixed positions of the person layout; the last field (RG issuer and state, up to 10) may be
// short or missing.
constexpr size_t kDateLength = 8, kCpfLength = 11, kNisLength = 11, kRgLength = 15, kIssuerLength = 10;
// The minimum is 8 + 11 + 11 + 15 = 45 and the maximum is 55. Lengths are counted in code points
// after valueText, not in bytes.
constexpr size_t kPersonMinimum = kDateLength + kCpfLength + kNisLength + kRgLength;
constexpr size_t kPersonMaximum = kPersonMinimum + kIssuerLength;
constexpr size_t kCnpjLength = 14;

// The first problem found. readHolderData copies it into an otherwise empty IcpBrasil.
struct Refusal {
    IcpBrasilStatus status;
    std::string reason;
};

// Builds "entry: problem", or just the problem when the entry is empty, as for errors about the
// outer SEQUENCE.
Refusal refuse(IcpBrasilStatus status, std::string_view entry, std::string_view problem) {
    std::string reason(entry);
    if (!reason.empty()) reason += ": ";
    reason += problem;
    return {status, std::move(reason)};
}

// Both helpers are true for an empty view. Here, readName relies on this: an all-space name counts
// as no name.
bool allDigits(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}
bool allZeros(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c == U'0'; });
}
// Narrows each code point to a char. Callers first check that the characters are digits or ASCII,
// so nothing is cut.
std::string ascii(std::u32string_view digits) { return std::string(digits.begin(), digits.end()); }

// An OCTET STRING holds the text's bytes: UTF-8 when they are valid UTF-8, Latin-1 otherwise (what
// older issuers wrote). A character string is decoded by its type.
std::u32string valueText(const der::Element& value) {
    std::string utf8;
    if (value.tag == tag::octetString) {
        const std::string_view bytes(reinterpret_cast<const char*>(value.content.data()),
                                     value.content.size());
        // The whole value must validate. A single bad sequence sends every byte down the Latin-1
        // path, so the two readings are never mixed.
        bool valid = true;
        for (size_t pos = 0; pos < bytes.size() && valid;) {
            const size_t n = qa::utf::validLength(bytes, pos);
            valid = n != 0;
            pos += n;
        }
        if (valid) {
            utf8.assign(bytes);
        } else {
            for (uint8_t b : value.content) qa::utf::append(utf8, b);
        }
    } else {
        utf8 = der::stringText(value.tag, value.content);
    }
    std::u32string out;
    // Decoding back to code points makes the fixed positions count characters. For example, a
    // two-byte "É" counts as one.
    for (size_t pos = 0; pos < utf8.size();) out.push_back(qa::utf::decode(utf8, pos));
    return out;
}

// "AAAA-MM-DD" from "ddmmaaaa", or nullopt when it is not a date.
std::optional<std::string> dateFrom(std::u32string_view ddmmaaaa) {
    if (ddmmaaaa.size() != kDateLength || !allDigits(ddmmaaaa)) return std::nullopt;
    const auto number = [&](size_t from, size_t count) {
        unsigned v = 0;
        for (size_t i = from; i < from + count; ++i) v = v * 10 + static_cast<unsigned>(ddmmaaaa[i] - U'0');
        return v;
    };
    // For example, "29022000" gives day 29, month 2 and year 2000. Since 2000 % 400 == 0, the
    // limit is 28 + 1, and the result is "2000-02-29". "29021900" is refused because 1900 is not a
    // leap year.
    const unsigned day = number(0, 2), month = number(2, 2), year = number(4, 4);
    static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year == 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    const std::string text = ascii(ddmmaaaa);
    // Reorders slices of the text rather than formatting numbers, so leading zeros are kept.
    return text.substr(4, 4) + "-" + text.substr(2, 2) + "-" + text.substr(0, 2);
}

// The birth date and CPF of the person layout; the other fields are only counted.
std::optional<Refusal> readPerson(std::string_view entry, std::u32string_view text, std::string& birthDate,
                                  std::string& cpf) {
    if (text.size() < kPersonMinimum)
        return refuse(IcpBrasilStatus::wrongLength, entry, "value shorter than its fixed fields");
    if (text.size() > kPersonMaximum) return refuse(IcpBrasilStatus::wrongLength, entry, "value too long");
    const std::u32string_view date = text.substr(0, kDateLength);
    // A zero-filled date or CPF leaves its output string empty and is not an error. NIS, RG and
    // the issuer are never inspected.
    if (!allZeros(date)) {
        auto d = dateFrom(date);
        if (!d) return refuse(IcpBrasilStatus::badDate, entry, "birth date is not a date");
        birthDate = std::move(*d);
    }
    const std::u32string_view digits = text.substr(kDateLength, kCpfLength);
    if (!allZeros(digits)) {
        // allDigits runs before ascii so that narrowing cannot turn a non-digit into a digit.
        // cpfValid also refuses a CPF of 11 identical digits.
        if (!allDigits(digits) || !cpfValid(ascii(digits)))
            return refuse(IcpBrasilStatus::badCpf, entry, "CPF check digits do not match");
        cpf = ascii(digits);
    }
    return std::nullopt;
}

std::optional<Refusal> readCnpj(std::string_view entry, std::u32string_view text, std::string& cnpj) {
    // The length must be exactly 14, with no punctuation.
    if (text.size() != kCnpjLength) return refuse(IcpBrasilStatus::wrongLength, entry, "CNPJ is not 14 long");
    if (allZeros(text)) return std::nullopt;
    // Checks for ASCII before narrowing. cnpjValid then refuses lower-case letters and other
    // symbols.
    const bool ascii7 = std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
    if (!ascii7 || !cnpjValid(ascii(text)))
        return refuse(IcpBrasilStatus::badCnpj, entry, "CNPJ check digits do not match");
    cnpj = ascii(text);
    return std::nullopt;
}

// The name without the spaces around it; a zero-filled name is no name.
std::string readName(std::u32string_view text) {
    // Only U+0020 is trimmed; other whitespace stays in the name.
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == U' ') ++begin;
    while (end > begin && text[end - 1] == U' ') --end;
    text = text.substr(begin, end - begin);
    if (allZeros(text)) return {};
    std::string out;
    // Re-encodes the code points as UTF-8, so a Latin-1 OCTET STRING comes out as UTF-8.
    for (char32_t c : text) qa::utf::append(out, c);
    return out;
}

// otherName ::= SEQUENCE { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY }, the SEQUENCE
// itself being implicitly tagged [0] inside GeneralName.
struct OtherName {
    // `value` is the single element inside the [0] EXPLICIT wrapper. Its spans point into the
    // caller's input.
    std::string oid;
    der::Element value;
};

// Requires exactly the type OID followed by the [0] wrapper, with nothing after it. The wrapper
// must hold exactly one element. Any deviation is an error, which read reports as malformed under
// "otherName".
qa::Result<OtherName> parseOtherName(const der::Element& general) {
    Reader r(general.content);
    auto id = r.expect(tag::oid, "type");
    if (!id) return qa::fail(id.error());
    auto oid = der::oidText(id->content);
    if (!oid) return qa::fail(oid.error());
    auto wrapped = r.expect(tag::explicitTag(0), "value");
    if (!wrapped) return qa::fail(wrapped.error());
    if (auto f = r.finish("otherName"); !f) return qa::fail(f.error());
    Reader inner(wrapped->content);
    auto value = inner.next();
    if (!value) return qa::fail(value.error());
    if (auto f = inner.finish("otherName value"); !f) return qa::fail(f.error());
    return OtherName{std::move(*oid), *value};
}

std::optional<Refusal> read(std::span<const uint8_t> subjectAltName, IcpBrasil& out, bool& any) {
    // The input must be one SEQUENCE with no trailing bytes.
    Reader outer(subjectAltName);
    auto names = outer.expect(tag::sequence, "subject alternative name");
    if (!names) return refuse(IcpBrasilStatus::malformed, "", qa::errorText(names.error()));
    if (auto f = outer.finish("subject alternative name"); !f)
        return refuse(IcpBrasilStatus::malformed, "", qa::errorText(f.error()));
    // Only the four holder OIDs reach the duplicate check, because every other entry is skipped
    // before it.
    std::vector<std::string> seen;
    Reader r(names->content);
    while (!r.empty()) {
        auto general = r.next();
        if (!general)
            return refuse(IcpBrasilStatus::malformed, "subject alternative name",
                          qa::errorText(general.error()));
        // Only otherName, the constructed [0] choice, is opened. The other choices are skipped
        // with only their outer tag and length checked.
        if (general->tag != tag::explicitTag(0)) continue;  // e-mail, DNS name, directory name, ...
        auto other = parseOtherName(*general);
        if (!other) return refuse(IcpBrasilStatus::malformed, "otherName", qa::errorText(other.error()));
        const std::string& oid = other->oid;
        if (oid != personData && oid != responsibleName && oid != companyCnpj && oid != responsibleData)
            continue;
        if (std::find(seen.begin(), seen.end(), oid) != seen.end())
            return refuse(IcpBrasilStatus::repeated, oid, "entry appears twice");
        seen.push_back(oid);
        // Set as soon as a holder entry is seen, even a zero-filled one, which is what separates
        // empty from none.
        any = true;
        const der::Element& value = other->value;
        if (value.tag != tag::octetString && !der::isStringTag(value.tag))
            return refuse(IcpBrasilStatus::wrongType, oid, "value is neither an OCTET STRING nor text");
        const std::u32string text = valueText(value);
        std::optional<Refusal> refused;
        if (oid == personData) {
            refused = readPerson(oid, text, out.birthDate, out.cpf);
        } else if (oid == responsibleData) {
            refused = readPerson(oid, text, out.responsibleBirthDate, out.responsibleCpf);
        } else if (oid == companyCnpj) {
            refused = readCnpj(oid, text, out.cnpj);
        } else {
            // readName never refuses.
            out.responsibleName = readName(text);
        }
        // The first refusal ends the walk, and later entries are not read.
        if (refused) return refused;
    }
    return std::nullopt;
}

// The certificate kinds by the arc under 2.16.76.1.2.
struct PolicyFamily {
    std::string_view arc;
    std::string_view kind;
};
// The family arc is matched as whole text, so "01" or "10" matches no entry.
constexpr std::array<PolicyFamily, 8> kFamilies{{
    {"1", "A1"},
    {"2", "A2"},
    {"3", "A3"},
    {"4", "A4"},
    {"101", "S1"},
    {"102", "S2"},
    {"103", "S3"},
    {"104", "S4"},
}};

// Sums the first N characters times their weights and compares the result with the character at
// position N, which callers guarantee exists. For example, a sum of 100 leaves 1 and expects 0,
// while a sum of 101 leaves 2 and expects 9.
template <size_t N>
bool checkDigit(std::string_view digits, const std::array<unsigned, N>& weights) {
    // A character counts as its code minus 48: '0'-'9' are 0-9 and the letters of an alphanumeric
    // CNPJ are 17 ('A') to 42 ('Z').
    unsigned sum = 0;
    for (size_t i = 0; i < N; ++i) sum += static_cast<unsigned>(digits[i] - '0') * weights[i];
    const unsigned rest = sum % 11;
    const unsigned expected = rest < 2 ? 0 : 11 - rest;
    return static_cast<unsigned>(digits[N] - '0') == expected;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isDigitOrUpper(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }

// `length` characters, the first `free` of them digits or upper-case letters and the rest digits,
// not all one character.
bool shaped(std::string_view s, size_t length, size_t free) {
    // The length check comes first, so s[0] below exists. A value like "11111111111" fails the
    // last test.
    if (s.size() != length) return false;
    if (!std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(free), isDigitOrUpper)) return false;
    if (!std::all_of(s.begin() + static_cast<std::ptrdiff_t>(free), s.end(), isDigit)) return false;
    return s.find_first_not_of(s[0]) != std::string_view::npos;
}

}  // namespace

std::string_view statusText(IcpBrasilStatus status) {
    switch (status) {
        case IcpBrasilStatus::none:
            return "no ICP-Brasil holder data";
        case IcpBrasilStatus::empty:
            return "holder data zero-filled";
        case IcpBrasilStatus::valid:
            return "valid";
        case IcpBrasilStatus::malformed:
            return "malformed subject alternative name";
        case IcpBrasilStatus::wrongType:
            return "holder data of a wrong type";
        case IcpBrasilStatus::wrongLength:
            return "holder data of a wrong length";
        case IcpBrasilStatus::repeated:
            return "holder data repeated";
        case IcpBrasilStatus::badDate:
            return "bad birth date";
        case IcpBrasilStatus::badCpf:
            return "bad CPF";
        case IcpBrasilStatus::badCnpj:
            return "bad CNPJ";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

IcpBrasil readHolderData(std::span<const uint8_t> subjectAltName) {
    IcpBrasil out;
    bool any = false;
    // A refusal returns a fresh object, so fields filled before the problem never leak out, and
    // `kind` stays empty.
    if (auto refused = read(subjectAltName, out, any)) {
        IcpBrasil bad;
        bad.status = refused->status;
        bad.reason = std::move(refused->reason);
        return bad;
    }
    const bool someField = !out.cpf.empty() || !out.birthDate.empty() || !out.cnpj.empty() ||
                           !out.responsibleName.empty() || !out.responsibleCpf.empty() ||
                           !out.responsibleBirthDate.empty();
    // If no field is filled but a holder entry was seen, the status is empty. If no holder entry
    // was seen at all, it is none.
    out.status = someField ? IcpBrasilStatus::valid : any ? IcpBrasilStatus::empty : IcpBrasilStatus::none;
    return out;
}

std::string readPolicyKind(std::span<const uint8_t> certificatePolicies) {
    // certificatePolicies ::= SEQUENCE OF PolicyInformation
    // PolicyInformation ::= SEQUENCE { policyIdentifier OBJECT IDENTIFIER, policyQualifiers ... OPTIONAL }
    constexpr std::string_view prefix = "2.16.76.1.2.";
    Reader outer(certificatePolicies);
    auto list = outer.expect(tag::sequence, "certificate policies");
    // Trailing bytes after the outer SEQUENCE give an empty kind.
    if (!list || !outer.empty()) return {};
    std::string kind;
    Reader r(list->content);
    while (!r.empty()) {
        auto info = r.expect(tag::sequence, "policy");
        // Any malformed policy empties the result, even after a kind was found.
        if (!info) return {};
        Reader fields(info->content);
        // Only the identifier is read, so policy qualifiers are ignored unchecked.
        auto id = fields.expect(tag::oid, "policy identifier");
        if (!id) return {};
        auto oid = der::oidText(id->content);
        if (!oid) return {};
        if (!oid->starts_with(prefix)) continue;
        // 2.16.76.1.2.<family>.<n>
        const std::string_view rest = std::string_view(*oid).substr(prefix.size());
        const size_t dot = rest.find('.');
        // At least "<family>.<n>" is required. For example, "2.16.76.1.2.3.5" leaves "3.5", whose
        // family "3" gives A3. "2.16.76.1.2.3" has no dot and is skipped.
        if (dot == std::string_view::npos || dot + 1 == rest.size()) continue;
        const std::string_view family = rest.substr(0, dot);
        const auto known = std::find_if(kFamilies.begin(), kFamilies.end(),
                                        [&](const PolicyFamily& f) { return f.arc == family; });
        if (known == kFamilies.end()) continue;
        const std::string found(known->kind);
        // Two kinds in one certificate leave its kind open.
        if (!kind.empty() && kind != found) return {};
        kind = std::move(found);
    }
    return kind;
}

bool cpfValid(std::string_view d) {
    // With `free` set to 0, all 11 characters must be digits.
    if (!shaped(d, 11, 0)) return false;
    // d[9] is checked from d[0..8] with weights 10 to 2, then d[10] from d[0..9] with weights 11
    // to 2, so the first check digit feeds the second.
    return checkDigit(d, std::array<unsigned, 9>{10, 9, 8, 7, 6, 5, 4, 3, 2}) &&
           checkDigit(d, std::array<unsigned, 10>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
}

bool cnpjValid(std::string_view d) {
    // Twelve digits or upper-case letters (the alphanumeric CNPJ), then two check digits.
    if (!shaped(d, 14, 12)) return false;
    // d[12] is checked from the first 12 characters, and d[13] from the first 13, which include
    // d[12].
    return checkDigit(d, std::array<unsigned, 12>{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) &&
           checkDigit(d, std::array<unsigned, 13>{6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
}

}  // namespace x509
