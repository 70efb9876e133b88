// The digest lengths of the hashes a certificate source signs with.
#include "certstore/certstore.hpp"

namespace certstore {

const qa::Error errUnsupportedHashAlgorithm = qa::plainError("unsupported hash algorithm");

size_t digestLength(Hash hash) {
    switch (hash) {
        case Hash::MD4:
        case Hash::MD5:
            return 16;
        case Hash::SHA1:
        case Hash::RIPEMD160:
            return 20;
        case Hash::SHA224:
        case Hash::SHA3_224:
        case Hash::SHA512_224:
            return 28;
        case Hash::SHA256:
        case Hash::SHA3_256:
        case Hash::SHA512_256:
        case Hash::BLAKE2s_256:
        case Hash::BLAKE2b_256:
            return 32;
        case Hash::MD5SHA1:
            return 36;
        case Hash::SHA384:
        case Hash::SHA3_384:
        case Hash::BLAKE2b_384:
            return 48;
        case Hash::SHA512:
        case Hash::SHA3_512:
        case Hash::BLAKE2b_512:
            return 64;
    }
    return 0;
}

}  // namespace certstore
