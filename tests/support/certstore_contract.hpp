// The behaviours of the certificate-access component that depend on the platform's certificate
// and key services, written once and run on both sides: natively against the Linux stand-in
// (tests/unit/certstore_contract_test.cpp) and under Wine against the real crypt32, advapi32 and ncrypt with
// only CertFindChainInStore emulated (tests/windows/certstore_wintest.cpp). Where the two differ,
// the real services decide and the stand-in is corrected.
//
// Both sides fill the current user's "MY" store with the certificates of tests/fixtures/certstore:
// the CA "AC Teste Certstore" without a key, "Titular AES" (leaf1.der) whose key is held by
// "Microsoft Enhanced RSA and AES Cryptographic Provider" and "Titular Legado" (leaf2.der) whose
// key, the same RSA-2048 key, is held by "Microsoft Enhanced Cryptographic Provider v1.0".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "certstore/windows/calls.hpp"
#include "certstore/certstore.hpp"
#include "certstore/windows/errors.hpp"
#include "certstore/windows/store.hpp"
#include "common/win_status.hpp"
#include "x509/crypto.hpp"

namespace certcontract {

inline constexpr char kAesProvider[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr char kLegacyProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// What each side provides.
class Side {
public:
    virtual ~Side() = default;
    // The bytes of a file of tests/fixtures/certstore.
    virtual qa::Bytes fixture(const std::string& name) = 0;
    // Removes the private key of the certificate of that common name from its provider, and puts
    // it back.
    virtual void removeKey(const std::string& commonName) = 0;
    virtual void restoreKey(const std::string& commonName) = 0;
    // The status of acquiring a key that its provider no longer holds. Windows, and the stand-in
    // after it, report the provider's NTE_BAD_KEYSET; Wine's crypt32 replaces it with
    // CRYPT_E_NO_KEY_PROPERTY.
    virtual uint32_t removedKeyStatus() const { return qa::winstatus::kNteBadKeyset; }
};

inline std::array<uint8_t, 32> sha256Of(std::string_view text) {
    return crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The identities of a freshly opened "MY" store, by common name.
inline std::map<std::string, std::shared_ptr<certstore::Identity>> identities() {
    std::map<std::string, std::shared_ptr<certstore::Identity>> byName;
    auto store = certstore::Open();
    EXPECT_TRUE(store.has_value()) << store.error()->text();
    if (!store) return byName;
    auto ids = (*store)->Identities();
    EXPECT_TRUE(ids.has_value()) << ids.error()->text();
    if (!ids) return byName;
    for (auto& id : *ids) {
        auto cert = id->Certificate();
        EXPECT_TRUE(cert.has_value());
        if (cert) byName[(*cert)->subject.commonName()] = id;
    }
    return byName;
}

inline auto openSystemStore(const char16_t* name) {
    using namespace certstore;
    return calls().CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// Enumeration of a store's certificates: from the first (no previous context) to the end, where
// the call gives null with CRYPT_E_NOT_FOUND, each round releasing the context before. An empty
// store ends at once in the same way.
inline void enumerationAndItsEnds(Side& side) {
    using namespace certstore;
    struct Case {
        const char16_t* store;
        std::vector<qa::Bytes> present;  // at least these, in any order
    } cases[] = {
        {u"MY", {side.fixture("ca.der"), side.fixture("leaf1.der"), side.fixture("leaf2.der")}},
        {u"QA-CONTRATO-VAZIA", {}},
    };
    for (const auto& c : cases) {
        const HCERTSTORE store = openSystemStore(c.store);
        ASSERT_NE(store, nullptr) << calls().GetLastError();
        std::vector<qa::Bytes> seen;
        PCCERT_CONTEXT ctx = nullptr;
        calls().SetLastError(0);
        while ((ctx = calls().CertEnumCertificatesInStore(store, ctx)) != nullptr)
            seen.emplace_back(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded);
        EXPECT_EQ(calls().GetLastError(), qa::winstatus::kCryptENotFound);
        if (c.present.empty()) {
            EXPECT_TRUE(seen.empty()) << seen.size();
        }
        for (const auto& der : c.present) EXPECT_NE(std::find(seen.begin(), seen.end(), der), seen.end());
        EXPECT_TRUE(calls().CertCloseStore(store, 0));
    }
    // Through the component: only the certificates with a key are identities.
    auto ids = identities();
    EXPECT_EQ(ids.count("Titular AES"), 1u);
    EXPECT_EQ(ids.count("Titular Legado"), 1u);
    EXPECT_EQ(ids.count("AC Teste Certstore"), 0u);
}

// An identity's chain is its certificate first, then the issuer.
inline void chainOrder(Side& side) {
    auto ids = identities();
    for (const auto& [name, leaf] :
         {std::pair{"Titular AES", "leaf1.der"}, std::pair{"Titular Legado", "leaf2.der"}}) {
        ASSERT_EQ(ids.count(name), 1u) << name;
        auto chain = ids[name]->CertificateChain();
        ASSERT_TRUE(chain.has_value()) << chain.error()->text();
        ASSERT_EQ(chain->size(), 2u) << name;
        EXPECT_EQ((*chain)[0]->der, side.fixture(leaf)) << name;
        EXPECT_EQ((*chain)[1]->der, side.fixture("ca.der")) << name;
    }
}

// The provider name is read from the certificate's key-provider-information property.
inline void providerNames(Side&) {
    auto ids = identities();
    for (const auto& [name, provider] :
         {std::pair{"Titular AES", kAesProvider}, std::pair{"Titular Legado", kLegacyProvider}}) {
        ASSERT_EQ(ids.count(name), 1u) << name;
        auto* namer = dynamic_cast<certstore::ProviderNamer*>(ids[name].get());
        ASSERT_NE(namer, nullptr);
        EXPECT_EQ(namer->ProviderName(), provider) << name;
    }
}

// A SHA-256 signature with a CryptoAPI key: as long as the modulus, big-endian, and it verifies
// with the certificate's key; the signer is acquired once and kept.
inline void signatureVerifies(Side&) {
    auto ids = identities();
    ASSERT_EQ(ids.count("Titular AES"), 1u);
    auto signer = ids["Titular AES"]->Signer();
    ASSERT_TRUE(signer.has_value()) << signer.error()->text();
    const x509::PublicKey& pub = (*signer)->Public();
    for (const char* text : {"primeiro documento", "segundo documento"}) {
        const auto digest = sha256Of(text);
        auto sig = (*signer)->Sign(digest, certstore::Hash::SHA256);
        ASSERT_TRUE(sig.has_value()) << sig.error()->text();
        EXPECT_EQ(sig->size(), 256u);
        EXPECT_TRUE(crypto::verifyRsaSha256(pub.modulus, pub.exponent, digest, *sig)) << text;
    }
    auto again = ids["Titular AES"]->Signer();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), signer->get());
}

// A provider of the first CryptoAPI generation knows no SHA-2: CryptCreateHash fails with
// NTE_BAD_ALGID, which the signer reports as the shared unsupported-hash error. SHA-1 signs.
inline void sha2OnFirstGenerationProvider(Side&) {
    using namespace certstore;
    auto ids = identities();
    ASSERT_EQ(ids.count("Titular Legado"), 1u);
    auto legacy = ids["Titular Legado"]->Signer();
    ASSERT_TRUE(legacy.has_value()) << legacy.error()->text();
    for (Hash h : {Hash::SHA256, Hash::SHA384, Hash::SHA512}) {
        auto refused = (*legacy)->Sign(std::vector<uint8_t>(digestLength(h), 1), h);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), errUnsupportedHashAlgorithm) << refused.error()->text();
    }
    auto sha1 = (*legacy)->Sign(std::vector<uint8_t>(20, 1), Hash::SHA1);
    ASSERT_TRUE(sha1.has_value()) << sha1.error()->text();
    EXPECT_EQ(sha1->size(), 256u);

    // The status itself, from the provider.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL mustFree = FALSE;
    const HCERTSTORE store = openSystemStore(u"MY");
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT ctx = nullptr;
    const qa::Bytes leaf2 = ids["Titular Legado"]->Certificate().value()->der;
    while ((ctx = calls().CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        if (qa::Bytes(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded) == leaf2) break;
    }
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(calls().CryptAcquireCertificatePrivateKey(ctx, 0, nullptr, &prov, &spec, &mustFree));
    EXPECT_EQ(spec, static_cast<DWORD>(AT_KEYEXCHANGE));
    EXPECT_EQ(mustFree, TRUE);
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(calls().CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    EXPECT_EQ(calls().GetLastError(), qa::winstatus::kNteBadAlgid);
    ASSERT_TRUE(calls().CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    EXPECT_TRUE(calls().CryptDestroyHash(hash));
    EXPECT_TRUE(calls().CryptReleaseContext(prov, 0));
    calls().CertFreeCertificateContext(ctx);
    calls().CertCloseStore(store, 0);
}

// A key removed from its provider after the listing: the acquisition fails with the status of
// the side (Side::removedKeyStatus), which ErrorCode reads back.
inline void removedKey(Side& side) {
    auto ids = identities();
    ASSERT_EQ(ids.count("Titular Legado"), 1u);
    side.removeKey("Titular Legado");
    auto signer = ids["Titular Legado"]->Signer();
    side.restoreKey("Titular Legado");
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(
        signer.error()->text().rfind("failed to load identity private key: failed to get private key for "
                                     "certificate: Error",
                                     0),
        0u)
        << signer.error()->text();
    const certstore::ErrorCodeResult code = certstore::ErrorCode(signer.error());
    EXPECT_TRUE(code.found);
    EXPECT_EQ(code.code, side.removedKeyStatus());
}

// Identities hold references of their own: after the store is closed they still give their
// certificates and chains and sign; the store itself lists no more.
inline void closedStore(Side& side) {
    auto store = certstore::Open();
    ASSERT_TRUE(store.has_value()) << store.error()->text();
    auto ids = (*store)->Identities();
    ASSERT_TRUE(ids.has_value()) << ids.error()->text();
    (*store)->Close();
    auto again = (*store)->Identities();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error()->text(), "store is closed");

    std::shared_ptr<certstore::Identity> aes;
    for (auto& id : *ids)
        if (id->Certificate().value()->der == side.fixture("leaf1.der")) aes = id;
    ASSERT_NE(aes, nullptr);
    auto chain = aes->CertificateChain();
    ASSERT_TRUE(chain.has_value()) << chain.error()->text();
    EXPECT_EQ(chain->size(), 2u);
    auto signer = aes->Signer();
    ASSERT_TRUE(signer.has_value()) << signer.error()->text();
    const auto digest = sha256Of("depois de fechada");
    auto sig = (*signer)->Sign(digest, certstore::Hash::SHA256);
    ASSERT_TRUE(sig.has_value()) << sig.error()->text();
    const x509::PublicKey& pub = (*signer)->Public();
    EXPECT_TRUE(crypto::verifyRsaSha256(pub.modulus, pub.exponent, digest, *sig));
}

// An identity is its certificate: the same DER bytes as the store holds, the key of that
// certificate, and after Close nothing more.
inline void identity(Side& side) {
    auto ids = identities();
    ASSERT_EQ(ids.count("Titular AES"), 1u);
    auto id = ids["Titular AES"];
    auto cert = id->Certificate();
    ASSERT_TRUE(cert.has_value());
    EXPECT_EQ((*cert)->der, side.fixture("leaf1.der"));
    auto signer = id->Signer();
    ASSERT_TRUE(signer.has_value()) << signer.error()->text();
    EXPECT_EQ((*signer)->Public().modulus, (*cert)->publicKey.modulus);
    // The chain starts with the very record that Certificate() gave; both are remembered by the
    // identity until it is closed, and Close forgets them.
    auto chain = id->CertificateChain();
    ASSERT_TRUE(chain.has_value()) << chain.error()->text();
    ASSERT_FALSE(chain->empty());
    EXPECT_EQ(chain->front(), *cert);
    EXPECT_EQ(id->Certificate().value(), *cert);
    id->Close();
    id->Close();
    EXPECT_EQ(id->Certificate().error()->text(), "identity is closed");
    EXPECT_EQ(id->CertificateChain().error()->text(), "identity is closed");
    EXPECT_EQ((*signer)->Sign(sha256Of("x"), certstore::Hash::SHA256).error()->text(), "bad private key");
}

struct Case {
    const char* name;
    void (*run)(Side&);
};

inline const Case kCases[] = {
    {"EnumerationAndItsEnds", enumerationAndItsEnds},
    {"ChainOrder", chainOrder},
    {"ProviderNames", providerNames},
    {"SignatureVerifies", signatureVerifies},
    {"Sha2OnFirstGenerationProvider", sha2OnFirstGenerationProvider},
    {"RemovedKey", removedKey},
    {"ClosedStore", closedStore},
    {"Identity", identity},
};

inline std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

}  // namespace certcontract
