// The certificate id of the answers and requests.
#pragma once

#include <string>

#include "x509/certificate.hpp"

namespace host {

// The certificate id: the SHA-1 digest of the certificate's DER bytes as 40 upper-case
// hexadecimal digits.
std::string impressao(const x509::Certificate& cert);

}  // namespace host
