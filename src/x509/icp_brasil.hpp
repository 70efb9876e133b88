// ICP-Brasil holder data: the CPF, CNPJ, birth date and the responsible person of a company that an
// ICP-Brasil certificate carries in otherName entries of its subject alternative name, and the
// certificate kind ("A1", "A3", ...) that its policy OIDs under 2.16.76.1.2 declare.
//
// Layouts read (all values are digits written as text, in an OCTET STRING or a character string):
//   2.16.76.1.3.1  person:  birth date ddmmaaaa (8), CPF (11), NIS (11), RG (15), RG issuer and
//                  state (up to 10, often shorter or missing)
//   2.16.76.1.3.4  company: the responsible person's data, in the same layout
//   2.16.76.1.3.2  company: the responsible person's name
//   2.16.76.1.3.3  company: the CNPJ (14)
// A field that is all zeros has no value. Other entries (NIS, RG, CEI, voter registration, company
// name) are not read: nothing uses them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace x509 {

// Whether a certificate has usable holder data, and if not, why.
enum class IcpBrasilStatus {
    none,         // no ICP-Brasil holder entry in the subject alternative name
    empty,        // the entries are there, every field read is zero-filled
    valid,        // at least one field read, every field read checks
    malformed,    // the subject alternative name or one of its entries is not valid DER
    wrongType,    // a holder entry's value is neither an OCTET STRING nor a character string
    wrongLength,  // a holder entry's value is truncated or too long for its layout
    repeated,     // a holder entry appears twice
    badDate,      // the birth date is not a date
    badCpf,       // a CPF is not 11 digits whose check digits match
    badCnpj,      // the CNPJ is not 14 characters (12 digits or upper-case letters, 2 digits) whose check digits match
};

// A short English name of the status, e.g. "bad CPF".
std::string_view statusText(IcpBrasilStatus status);

struct IcpBrasil {
    IcpBrasilStatus status = IcpBrasilStatus::none;
    // What was wrong, naming the entry, e.g. "2.16.76.1.3.1: CPF check digits do not match";
    // empty unless the data was refused.
    std::string reason;
    // The holder's fields; all empty unless `status` is valid. Dates are "AAAA-MM-DD".
    std::string cpf;
    std::string birthDate;
    std::string cnpj;
    std::string responsibleName;
    std::string responsibleCpf;
    std::string responsibleBirthDate;
    // "A1".."A4" or "S1".."S4" from the certificate policies; empty when no known policy is
    // declared, or when two policies declare different kinds. Read whatever `status` is.
    std::string kind;
};

// Reads the holder data from the value of a subject alternative name extension (the DER of its
// GeneralNames). Never reads outside the span; every problem is a status, not an error.
IcpBrasil readHolderData(std::span<const uint8_t> subjectAltName);

// The kind declared by the value of a certificate policies extension (the DER of its
// certificatePolicies); empty when none is known or the value is malformed.
std::string readPolicyKind(std::span<const uint8_t> certificatePolicies);

// Check digits of a CPF (11 digits) and of a CNPJ (14 characters: 12 digits or upper-case letters,
// as the tax authority issues them since July 2026, then 2 check digits). Nothing else is accepted
// (no punctuation, no lower-case letter); numbers made of one repeated character are refused, as
// the tax authority does.
bool cpfValid(std::string_view digits);
bool cnpjValid(std::string_view digits);

}  // namespace x509
