// The signer of one identity: the handle of its certificate's private key, a CryptoAPI provider
// or a CNG key as the platform hands it out, and signing of digests with it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "certstore/certstore.hpp"
#include "certstore/windows/handles.hpp"

namespace certstore {

class winPrivateKey final : public Signer {
public:
    winPrivateKey(x509::PublicKey publicKey, HCRYPTPROV capiProv, NCRYPT_KEY_HANDLE cngHandle, DWORD keySpec)
        : publicKey_(std::move(publicKey)), capiProv_(capiProv), cngHandle_(cngHandle), keySpec_(keySpec) {}
    ~winPrivateKey() override { Close(); }

    const x509::PublicKey& Public() const override { return publicKey_; }
    qa::Result<qa::Bytes> Sign(std::span<const uint8_t> digest, Hash hash) override;
    // Releases the key handle; a second call does nothing.
    void Close();
    // Deletes the key from its provider. The handle is released, except when a CNG deletion
    // fails; a CryptoAPI handle is released before its container is deleted.
    qa::Error Delete();

    qa::Result<qa::Bytes> cngSignHash(Hash hash, std::span<const uint8_t> digest);
    qa::Result<qa::Bytes> capiSignHash(Hash hash, std::span<const uint8_t> digest);

private:
    // Sign without the status classification.
    qa::Result<qa::Bytes> signHash(std::span<const uint8_t> digest, Hash hash);

    x509::PublicKey publicKey_;
    UniqueCapiProv capiProv_;
    UniqueNcryptKey cngHandle_;
    DWORD keySpec_;
};

// Acquires the private key of the certificate context. `publicKey` is that of the parsed
// certificate; null fails with "nil public key".
qa::Result<std::shared_ptr<winPrivateKey>> newWinPrivateKey(PCCERT_CONTEXT context,
                                                            const x509::PublicKey* publicKey);

// DER SEQUENCE { INTEGER r, INTEGER s } of two unsigned big-endian integers.
qa::Result<qa::Bytes> encodeEcdsaSignature(std::span<const uint8_t> r, std::span<const uint8_t> s);

}  // namespace certstore
