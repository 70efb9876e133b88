// libFuzzer target for the certificate reader, the subject text and strict Base64.
//
// Certificates: any input either parses into a record that keeps exactly the given bytes, or fails
// with an error that has a text; the names of a parsed record always format.
// ICP-Brasil holder data, read inside the certificate and straight from the input as a subject
// alternative name: either valid, with check digits that match and dates that are dates, or
// refused with a reason and nothing kept; a known kind or none.
// Base64: whatever decodes encodes back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "x509/certificate.hpp"
#include "x509/crypto.hpp"
#include "x509/icp_brasil.hpp"

namespace {

bool isDate(const std::string& d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    return true;
}

void checkHolderData(const x509::IcpBrasil& icp) {
    using S = x509::IcpBrasilStatus;
    const bool anyField = !icp.cpf.empty() || !icp.birthDate.empty() || !icp.cnpj.empty() ||
                          !icp.responsibleName.empty() || !icp.responsibleCpf.empty() ||
                          !icp.responsibleBirthDate.empty();
    if (icp.status == S::valid) {
        if (!anyField || !icp.reason.empty()) std::abort();
        if (!icp.cpf.empty() && !x509::cpfValid(icp.cpf)) std::abort();
        if (!icp.responsibleCpf.empty() && !x509::cpfValid(icp.responsibleCpf)) std::abort();
        if (!icp.cnpj.empty() && !x509::cnpjValid(icp.cnpj)) std::abort();
        if (!icp.birthDate.empty() && !isDate(icp.birthDate)) std::abort();
        if (!icp.responsibleBirthDate.empty() && !isDate(icp.responsibleBirthDate)) std::abort();
    } else {
        if (anyField) std::abort();
        const bool refused = icp.status != S::none && icp.status != S::empty;
        if (refused == icp.reason.empty()) std::abort();
    }
    const std::string& k = icp.kind;
    const bool known = k.size() == 2 && (k[0] == 'A' || k[0] == 'S') && k[1] >= '1' && k[1] <= '4';
    if (!k.empty() && !known) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    auto cert = x509::parseCertificate(input);
    if (cert) {
        const x509::Certificate& c = **cert;
        if (c.der.size() != size || !std::equal(c.der.begin(), c.der.end(), data)) std::abort();
        const std::string subject = x509::distinguishedNameText(c.subject);
        const std::string issuer = x509::distinguishedNameText(c.issuer);
        if (c.subject.attributes().empty() != subject.empty()) std::abort();
        if (c.issuer.attributes().empty() != issuer.empty()) std::abort();
        if (c.serial.empty()) std::abort();
        if (c.publicKey.type == x509::KeyType::rsa && (c.publicKey.modulus.empty() || c.publicKey.modulus[0] == 0))
            std::abort();
        checkHolderData(c.icpBrasil);
    } else if (!cert.error() || cert.error()->text().empty()) {
        std::abort();
    }

    checkHolderData(x509::readHolderData(input));
    x509::IcpBrasil policiesOnly;
    policiesOnly.kind = x509::readPolicyKind(input);
    checkHolderData(policiesOnly);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = crypto::b64Decode(text)) {
        if (crypto::b64(*decoded) != text) std::abort();
    }
    return 0;
}
