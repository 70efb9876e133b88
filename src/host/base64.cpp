/*
 * Host-side Base64 that passes the bytes straight to crypto::b64.
 */
#include "host/base64.hpp"

#include "x509/crypto.hpp"

namespace host {

std::string b64(std::span<const uint8_t> dados) { return crypto::b64(dados); }

}  // namespace host
