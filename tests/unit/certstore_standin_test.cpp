// The whole component over the Linux stand-in of the Windows certificate services: a store folder
// in a temporary XDG_DATA_HOME, chains built from the certificates present, keys of both handle
// kinds signing with OpenSSL, and every signature verified with the certificate's key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "certstore/certstore.hpp"
#include "certstore/errors.hpp"
#include "certstore/standin.hpp"
#include "x509/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace certstore;

using Pkey = std::shared_ptr<EVP_PKEY>;

const std::string kAes = "Microsoft Enhanced RSA and AES Cryptographic Provider";

Pkey makeKey(const std::string& kind) {
    static std::map<std::string, Pkey> made;
    auto& k = made[kind];
    if (!k) {
        EVP_PKEY* raw = kind == "ec" ? EVP_EC_gen("P-256") : EVP_RSA_gen(kind == "rsa2048" ? 2048 : 1024);
        k = Pkey(raw, EVP_PKEY_free);
    }
    return k;
}

struct Issued {
    std::string pem;
    std::string keyPem;
    qa::Bytes der;
    Pkey key;
    X509* x = nullptr;  // owned by `holder`
    std::shared_ptr<X509> holder;
};

template <class Write>
std::string pemOf(Write write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(b);
    return text;
}

// A certificate for `cn` with `key`, signed by `issuer` (itself when null).
Issued issue(const std::string& cn, Pkey key, const Issued* issuer, bool ca, long serial) {
    Issued out;
    out.key = key;
    out.holder = std::shared_ptr<X509>(X509_new(), X509_free);
    X509* x = out.x = out.holder.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x) : X509_get_subject_name(x));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->x : x, x, nullptr, nullptr, 0);
    X509_EXTENSION* bc =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(x, bc, -1);
    X509_EXTENSION_free(bc);
    X509_sign(x, issuer ? issuer->key.get() : key.get(), EVP_sha256());

    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    out.der.assign(der, der + n);
    OPENSSL_free(der);
    out.pem = pemOf([x](BIO* b) { PEM_write_bio_X509(b, x); });
    out.keyPem = pemOf(
        [&key](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

std::array<uint8_t, 32> digestOf(const std::string& text) {
    return crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Verifies a signature over a digest with OpenSSL: PKCS #1 v1.5 with the hash's DigestInfo for
// RSA, DER (r, s) for ECDSA.
bool verifies(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest, const qa::Bytes& sig) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    }
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

class CertstoreStandin : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/certstore-standin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (oldXdg_)
            setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(home_);
    }

    static const Issued& root() {
        static const Issued r = issue("Raiz de Teste", makeKey("rsa1024"), nullptr, true, 1);
        return r;
    }
    static const Issued& intermediate() {
        static const Issued i = issue("AC Intermediaria", makeKey("rsa1024b"), &root(), true, 2);
        return i;
    }

    // The identities of a freshly opened store, by common name.
    std::map<std::string, std::shared_ptr<Identity>> identities() {
        auto store = Open();
        EXPECT_TRUE(store.has_value());
        if (!store) return {};
        auto ids = (*store)->Identities();
        EXPECT_TRUE(ids.has_value()) << ids.error()->text();
        std::map<std::string, std::shared_ptr<Identity>> byName;
        if (!ids) return byName;
        for (auto& id : *ids) {
            auto cert = id->Certificate();
            EXPECT_TRUE(cert.has_value());
            if (cert) byName[(*cert)->subject.commonName()] = id;
        }
        return byName;
    }

    std::string home_;
    std::optional<std::string> oldXdg_;
};

TEST_F(CertstoreStandin, NeverUsedStoreIsEmpty) {
    EXPECT_FALSE(fs::exists(standin::storeFolder()));
    auto store = Open();
    ASSERT_TRUE(store.has_value());
    auto ids = (*store)->Identities();
    ASSERT_TRUE(ids.has_value()) << ids.error()->text();
    EXPECT_TRUE(ids->empty());
    EXPECT_EQ(standin::storeFolder(), home_ + "/quillar-assinador/MY");
}

// Only certificates with a key become identities; chains are built from what the store holds.
TEST_F(CertstoreStandin, ListsKeyedCertificatesWithTheirChains) {
    const Issued a1 = issue("Titular A1", makeKey("rsa2048"), &intermediate(), false, 10);
    const Issued a3 = issue("Titular A3", makeKey("rsa2048"), &intermediate(), false, 11);
    const Issued orphan = issue(
        "Titular Sem Emissor", makeKey("rsa2048"),
        std::make_unique<Issued>(issue("AC Ausente", makeKey("rsa1024"), nullptr, true, 3)).get(), false, 12);
    const Issued keyless = issue("Sem Chave", makeKey("rsa2048"), &intermediate(), false, 13);
    ASSERT_EQ(standin::addPem(root().pem, "", ""), nullptr);
    ASSERT_EQ(standin::addPem(intermediate().pem, "", ""), nullptr);
    ASSERT_EQ(standin::addPem(a1.pem, a1.keyPem, ""), nullptr);
    ASSERT_EQ(standin::addPem(a3.pem, a3.keyPem, "Microsoft Smart Card Key Storage Provider"), nullptr);
    ASSERT_EQ(standin::addPem(orphan.pem, orphan.keyPem, kAes), nullptr);
    ASSERT_EQ(standin::addPem(keyless.pem, "", ""), nullptr);

    auto ids = identities();
    ASSERT_EQ(ids.size(), 3u);
    struct Want {
        std::string name;
        std::vector<qa::Bytes> chain;
        std::string provider;
    } wants[] = {
        {"Titular A1", {a1.der, intermediate().der, root().der}, "Microsoft Software Key Storage Provider"},
        {"Titular A3", {a3.der, intermediate().der, root().der}, "Microsoft Smart Card Key Storage Provider"},
        {"Titular Sem Emissor", {orphan.der}, kAes},
    };
    for (const auto& w : wants) {
        ASSERT_TRUE(ids.count(w.name)) << w.name;
        auto chain = ids[w.name]->CertificateChain();
        ASSERT_TRUE(chain.has_value()) << w.name;
        ASSERT_EQ(chain->size(), w.chain.size()) << w.name;
        for (size_t i = 0; i < chain->size(); ++i)
            EXPECT_EQ((*chain)[i]->der, w.chain[i]) << w.name << " " << i;
        auto* namer = dynamic_cast<ProviderNamer*>(ids[w.name].get());
        ASSERT_NE(namer, nullptr);
        EXPECT_EQ(namer->ProviderName(), w.provider);
    }
}

// CNG and CryptoAPI handles, RSA and ECDSA keys: every signature verifies with the certificate's
// key. A provider of the first CryptoAPI generation knows no SHA-256.
TEST_F(CertstoreStandin, SignsWithEveryKindOfKey) {
    const Issued cng = issue("Chave CNG", makeKey("rsa2048"), &intermediate(), false, 20);
    const Issued capi = issue("Chave CryptoAPI", makeKey("rsa2048"), &intermediate(), false, 21);
    const Issued legacy = issue("Chave Antiga", makeKey("rsa2048"), &intermediate(), false, 22);
    const Issued ec = issue("Chave EC", makeKey("ec"), &intermediate(), false, 23);
    ASSERT_EQ(standin::addPem(cng.pem, cng.keyPem, ""), nullptr);
    ASSERT_EQ(standin::addPem(capi.pem, capi.keyPem, kAes), nullptr);
    ASSERT_EQ(standin::addPem(legacy.pem, legacy.keyPem, "Microsoft Enhanced Cryptographic Provider v1.0"),
              nullptr);
    ASSERT_EQ(standin::addPem(ec.pem, ec.keyPem, ""), nullptr);

    auto ids = identities();
    ASSERT_EQ(ids.size(), 4u);
    const auto digest = digestOf("documento");
    for (const std::string name : {"Chave CNG", "Chave CryptoAPI"}) {
        auto signer = ids[name]->Signer();
        ASSERT_TRUE(signer.has_value()) << signer.error()->text();
        auto sig = (*signer)->Sign(digest, Hash::SHA256);
        ASSERT_TRUE(sig.has_value()) << name << ": " << sig.error()->text();
        ASSERT_EQ(sig->size(), 256u);
        const x509::PublicKey& pub = (*signer)->Public();
        EXPECT_TRUE(crypto::verifyRsaSha256(pub.modulus, pub.exponent, digest, *sig)) << name;
    }

    auto old = ids["Chave Antiga"]->Signer();
    ASSERT_TRUE(old.has_value());
    auto refused = (*old)->Sign(digest, Hash::SHA256);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), errUnsupportedHashAlgorithm);
    std::array<uint8_t, 20> sha1{};
    EVP_Digest("documento", 9, sha1.data(), nullptr, EVP_sha1(), nullptr);
    auto viaSha1 = (*old)->Sign(sha1, Hash::SHA1);
    ASSERT_TRUE(viaSha1.has_value()) << viaSha1.error()->text();
    EXPECT_TRUE(verifies(legacy.key.get(), EVP_sha1(), sha1, *viaSha1));

    auto ecSigner = ids["Chave EC"]->Signer();
    ASSERT_TRUE(ecSigner.has_value());
    EXPECT_EQ((*ecSigner)->Public().type, x509::KeyType::ecdsa);
    for (int i = 0; i < 8; ++i) {  // r and s vary in length from one signature to the next
        const auto d = digestOf("ec " + std::to_string(i));
        auto sig = (*ecSigner)->Sign(d, Hash::SHA256);
        ASSERT_TRUE(sig.has_value()) << sig.error()->text();
        EXPECT_TRUE(verifies(ec.key.get(), nullptr, d, *sig)) << i;
    }
}

// A key that disappears after the listing: the acquisition fails with the provider's status.
TEST_F(CertstoreStandin, MissingKeyReportsTheProvidersStatus) {
    const Issued a = issue("Titular", makeKey("rsa2048"), &intermediate(), false, 30);
    ASSERT_EQ(standin::addPem(a.pem, a.keyPem, ""), nullptr);
    auto ids = identities();
    ASSERT_EQ(ids.size(), 1u);
    for (const auto& e : fs::directory_iterator(standin::storeFolder()))
        if (e.path().extension() == ".key") fs::remove(e.path());

    auto signer = ids["Titular"]->Signer();
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(
        signer.error()->text(),
        "failed to load identity private key: failed to get private key for certificate: Error: 80090016 "
        "Keyset does not exist\r\n");
    EXPECT_EQ(ErrorCode(signer.error()).code, 0x80090016u);
    // Without its key the certificate is no longer an identity.
    EXPECT_TRUE(identities().empty());
}

// Identities hold their own references: they outlive the store that listed them.
TEST_F(CertstoreStandin, IdentitiesOutliveTheStore) {
    const Issued a = issue("Titular", makeKey("rsa2048"), &intermediate(), false, 40);
    ASSERT_EQ(standin::addPem(a.pem, a.keyPem, kAes), nullptr);
    std::shared_ptr<Identity> id;
    {
        auto store = Open();
        ASSERT_TRUE(store.has_value());
        auto ids = (*store)->Identities();
        ASSERT_TRUE(ids.has_value());
        ASSERT_EQ(ids->size(), 1u);
        id = (*ids)[0];
        (*store)->Close();
    }
    auto signer = id->Signer();
    ASSERT_TRUE(signer.has_value());
    const auto digest = digestOf("depois");
    auto sig = (*signer)->Sign(digest, Hash::SHA256);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(verifies(a.key.get(), EVP_sha256(), digest, *sig));
    id->Close();
    EXPECT_EQ((*signer)->Sign(digest, Hash::SHA256).error()->text(), "bad private key");
}

qa::Bytes pkcs12(const Issued& leaf, const Issued* ca, const char* password) {
    STACK_OF(X509)* cas = sk_X509_new_null();
    if (ca) sk_X509_push(cas, ca->x);
    PKCS12* p12 = PKCS12_create(password, "titular", leaf.key.get(), leaf.x, cas, 0, 0, 0, 0, 0);
    sk_X509_free(cas);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    qa::Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

TEST_F(CertstoreStandin, ImportAndDelete) {
    const Issued a = issue("Importado", makeKey("rsa2048"), &intermediate(), false, 50);
    const qa::Bytes pfx = pkcs12(a, &intermediate(), "segredo");
    auto store = Open();
    ASSERT_TRUE(store.has_value());

    const qa::Error wrong = (*store)->Import(pfx, "errado");
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(ErrorCode(wrong).code, 86u);  // ERROR_INVALID_PASSWORD
    EXPECT_EQ(wrong->text().rfind("failed to import PFX: Error: 56 ", 0), 0u) << wrong->text();
    const qa::Error garbage = (*store)->Import(qa::Bytes{1, 2, 3}, "segredo");
    ASSERT_NE(garbage, nullptr);
    EXPECT_EQ(ErrorCode(garbage).code, 0x80092002u);

    ASSERT_EQ((*store)->Import(pfx, "segredo"), nullptr);
    auto ids = (*store)->Identities();
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 1u);
    auto chain = (*ids)[0]->CertificateChain();
    ASSERT_TRUE(chain.has_value());
    ASSERT_EQ(chain->size(), 2u);  // the CA came with it
    EXPECT_EQ((*chain)[1]->der, intermediate().der);
    EXPECT_EQ(dynamic_cast<ProviderNamer*>((*ids)[0].get())->ProviderName(),
              "Microsoft Software Key Storage Provider");
    // Persisted: a store opened afterwards sees it, and it signs.
    auto again = identities();
    ASSERT_EQ(again.size(), 1u);
    auto signer = again["Importado"]->Signer();
    ASSERT_TRUE(signer.has_value());
    const auto digest = digestOf("importado");
    auto sig = (*signer)->Sign(digest, Hash::SHA256);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(verifies(a.key.get(), EVP_sha256(), digest, *sig));

    ASSERT_EQ(again["Importado"]->Delete(), nullptr);
    EXPECT_TRUE(identities().empty());
    EXPECT_EQ((*signer)->Sign(digest, Hash::SHA256).error()->text(), "bad private key");
}

// Deleting a CryptoAPI key removes its container, then the certificate.
TEST_F(CertstoreStandin, DeleteCapiIdentity) {
    const Issued a = issue("Titular CAPI", makeKey("rsa2048"), &intermediate(), false, 60);
    const Issued b = issue("Fica", makeKey("rsa2048"), &intermediate(), false, 61);
    ASSERT_EQ(standin::addPem(a.pem, a.keyPem, kAes), nullptr);
    ASSERT_EQ(standin::addPem(b.pem, b.keyPem, kAes), nullptr);
    auto ids = identities();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(ids["Titular CAPI"]->Delete(), nullptr);
    auto left = identities();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.count("Fica"));
    EXPECT_EQ(ids["Titular CAPI"]->Certificate().error()->text(), "identity is closed");
}

// A PKCS #12 file without a password dropped into the folder is an entry like any other.
TEST_F(CertstoreStandin, ReadsPkcs12FilesInTheFolder) {
    const Issued a = issue("Do Arquivo", makeKey("ec"), &intermediate(), false, 70);
    const qa::Bytes pfx = pkcs12(a, &intermediate(), "");
    fs::create_directories(standin::storeFolder());
    {
        std::ofstream out(standin::storeFolder() + "/titular.p12", std::ios::binary);
        out.write(reinterpret_cast<const char*>(pfx.data()), static_cast<std::streamsize>(pfx.size()));
    }
    auto ids = identities();
    ASSERT_EQ(ids.size(), 1u);
    auto chain = ids["Do Arquivo"]->CertificateChain();
    ASSERT_TRUE(chain.has_value());
    EXPECT_EQ(chain->size(), 2u);
    auto signer = ids["Do Arquivo"]->Signer();
    ASSERT_TRUE(signer.has_value());
    const auto digest = digestOf("p12");
    auto sig = (*signer)->Sign(digest, Hash::SHA256);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(verifies(a.key.get(), nullptr, digest, *sig));
}

TEST_F(CertstoreStandin, AddPemRefusesAMismatchedKey) {
    const Issued a = issue("A", makeKey("rsa2048"), &intermediate(), false, 80);
    const Issued b = issue("B", makeKey("ec"), &intermediate(), false, 81);
    EXPECT_EQ(standin::addPem(a.pem, b.keyPem, "")->text(), "key does not match certificate");
    EXPECT_EQ(standin::addPem("not a certificate", "", "")->text(), "invalid certificate");
    EXPECT_TRUE(identities().empty());
}

}  // namespace
