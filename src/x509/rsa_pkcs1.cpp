/*
 * Builds the k-byte RSASSA-PKCS1-v1_5 encoded message for a SHA-256 digest, with the 0xFF padding
 * filled in first.
 */
#include "x509/rsa_pkcs1.hpp"

#include <algorithm>

namespace crypto::pkcs1 {

qa::Bytes encodedMessage(size_t k, std::span<const uint8_t> digest) {
    qa::Bytes em(k, 0xFF);
    em[0] = 0x00;
    em[1] = 0x01;
    const size_t t = sizeof(sha256Prefix) + digest.size();
    // For k = 256, t = 51: the separator is byte 204, the prefix fills bytes 205–223, the digest
    // fills 224–255, and bytes 2–203 stay 0xFF.
    em[k - t - 1] = 0x00;
    std::copy(std::begin(sha256Prefix), std::end(sha256Prefix), em.begin() + static_cast<ptrdiff_t>(k - t));
    std::copy(digest.begin(), digest.end(), em.end() - static_cast<ptrdiff_t>(digest.size()));
    return em;
}

}  // namespace crypto::pkcs1
