// The digest lengths of the hashes a certificate source signs with.
#include "certstore/certstore.hpp"

namespace certstore {

const qa::Error errUnsupportedHashAlgorithm = qa::plainError("unsupported hash algorithm");

size_t digestLength(Hash hash) {
    switch (hash) {
        case Hash::SHA1:
            return 20;
        case Hash::SHA256:
            return 32;
        case Hash::SHA384:
            return 48;
        case Hash::SHA512:
            return 64;
    }
    return 0;
}

}  // namespace certstore
