/*
 * Hashes the certificate's DER bytes with SHA-1 and writes them as upper-case hex.
 */
#include "host/impressao.hpp"

#include "x509/crypto.hpp"

namespace host {

std::string impressao(const x509::Certificate& cert) { return crypto::hexUpper(crypto::sha1(cert.der)); }

}  // namespace host
