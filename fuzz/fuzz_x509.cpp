// libFuzzer target for the certificate reader, the subject text and strict Base64.
//
// Certificates: any input either parses into a record that keeps exactly the given bytes, or fails
// with an error that has a text; the names of a parsed record always format.
// Base64: whatever decodes encodes back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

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
    } else if (!cert.error() || cert.error()->text().empty()) {
        std::abort();
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = crypto::b64Decode(text)) {
        if (crypto::b64(*decoded) != text) std::abort();
    }
    return 0;
}
