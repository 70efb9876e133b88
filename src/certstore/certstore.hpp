// Certificate access: the current user's personal certificate store, its identities (a certificate
// with a private key, and the chain built for it) and signing with their keys. The Windows
// implementation sits on the call layer of calls.hpp; nothing here needs <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/erro.hpp"
#include "x509/certificate.hpp"

namespace certstore {

// The hashes whose digests the signers sign: the host signs SHA-256; the others are the SHA-2
// digests a key's provider is asked to sign in the sources' own tests, and SHA-1 what the oldest
// providers can do.
enum class Hash { SHA1, SHA256, SHA384, SHA512 };

// The digest length in bytes of the hash.
size_t digestLength(Hash);

// A private key that signs digests: what Identity::Signer gives.
class Signer {
public:
    virtual ~Signer() = default;
    virtual const x509::PublicKey& Public() const = 0;
    // Signs a digest made by `hash`: PKCS #1 v1.5 for RSA keys, DER (r, s) for ECDSA keys.
    virtual qa::Result<qa::Bytes> Sign(std::span<const uint8_t> digest, Hash hash) = 0;
};

// Offered by signers that keep a token login or a PIN between signatures (a batch signs after one
// PIN): ends what one request's signatures left behind, the login logged out and the PIN wiped.
// Called when the request's signatures are done, made or failed; a later Sign starts afresh. Ask
// with dynamic_cast.
class SigningSession {
public:
    virtual ~SigningSession() = default;
    virtual void EndSigning() = 0;
};

// One certificate of the store that has a private key, with its chain.
class Identity {
public:
    virtual ~Identity() = default;
    virtual qa::Result<x509::CertificatePtr> Certificate() = 0;
    // The certificate first, then its issuer, towards the root as far as the chain goes.
    virtual qa::Result<std::vector<x509::CertificatePtr>> CertificateChain() = 0;
    // Releases the signer and the certificate references; a second call does nothing.
    virtual void Close() = 0;
    // The key, acquired on first use and kept.
    virtual qa::Result<std::shared_ptr<certstore::Signer>> Signer() = 0;
};

// Offered by identities that know the name of their key's provider; ask with dynamic_cast.
class ProviderNamer {
public:
    virtual ~ProviderNamer() = default;
    // The provider's name, or empty when it cannot be read.
    virtual std::string ProviderName() = 0;
};

// Offered by identities that know more of where their key lives than a provider's name tells:
// whether the platform's own software database holds it, and the module that reaches the token.
class KeyLocation {
public:
    virtual ~KeyLocation() = default;
    virtual bool InSoftware() = 0;
    virtual std::string ModuleName() = 0;
};

// Every certificate a store holds, with a private key or not, read without touching any key.
struct Inventory {
    std::vector<x509::CertificatePtr> certificates;
    // Entries whose bytes could not be read as a certificate.
    size_t unreadable = 0;
};

// Offered by stores that can also enumerate the certificates no identity stands for (those
// without a private key); ask with dynamic_cast.
class CertificateInventory {
public:
    virtual ~CertificateInventory() = default;
    virtual qa::Result<Inventory> AllCertificates() = 0;
};

class Store {
public:
    virtual ~Store() = default;
    virtual void Close() = 0;
    // Enumerates the store afresh; the caller owns the identities.
    virtual qa::Result<std::vector<std::shared_ptr<Identity>>> Identities() = 0;
};

// An error value that carries the status code of the platform call that failed (the Windows
// component's errors do); the host turns a status into a key failure.
class PlatformStatus {
public:
    virtual ~PlatformStatus() = default;
    virtual uint32_t Status() const = 0;
};

// The hash has no algorithm name or identifier for the key, or the provider does not know it.
extern const qa::Error errUnsupportedHashAlgorithm;

}  // namespace certstore
