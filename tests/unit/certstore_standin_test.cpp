// The whole component over the Linux stand-in of the Windows certificate services: a store folder
// in a temporary XDG_DATA_HOME, chains built from the certificates present, keys of both handle
// kinds signing with OpenSSL, and every signature verified with the certificate's key.
#include <pwd.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "certstore/certstore.hpp"
#include "certstore/windows/errors.hpp"
#include "certstore/windows/store.hpp"
#include "support/certstore_admin.hpp"
#include "standin/standin.hpp"
#include "common/win_status.hpp"
#include "support/certificados_fixtures.hpp"
#include "x509/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace certstore;

using certificados::Emitido;
using certificados::TipoChave;

// A CryptoAPI provider name passed to addPem; the tests expect `ProviderName` to return it
// unchanged and use it where they want the CryptoAPI signing path.
const std::string kAes = "Microsoft Enhanced RSA and AES Cryptographic Provider";

// A certificate for `cn` with `key`, signed by `issuer` (by its own key when null).
Emitido issue(const std::string& cn, certificados::Chave key, const Emitido* issuer, bool ca, long serial) {
    certificados::Modelo m;
    m.sujeito = {{"CN", cn}};
    m.chave = std::move(key);
    m.serie = serial;
    // Basic constraints in OpenSSL's extension syntax: critical CA:TRUE for issuers, CA:FALSE for
    // the certificates that become identities.
    m.restricoes = ca ? "critical,CA:TRUE" : "CA:FALSE";
    return certificados::emitir(m, issuer);
}

// RSA 2048 keys give the 256-byte signatures that SignsWithEveryKindOfKey checks.
certificados::Chave rsa(int n = 0) { return certificados::chave(TipoChave::rsa2048, n); }
certificados::Chave ecKey() { return certificados::chave(TipoChave::ecP256); }

// The SHA-256 of the text's bytes, the digest each signing test hands to `Sign`.
std::array<uint8_t, 32> digestOf(const std::string& text) {
    return crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Verifies a signature over a digest with OpenSSL: PKCS #1 v1.5 with the hash's DigestInfo for
// RSA, DER (r, s) for ECDSA.
bool verifies(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest, const qa::Bytes& sig) {
    // The context is freed by the unique_ptr on every return path, including a failed init.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
    // Only RSA needs padding and the digest algorithm set, so that the DigestInfo is checked; an
    // EC key verifies the raw digest against the DER signature, so callers pass a null md for
    // ECDSA.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    }
    // `EVP_PKEY_verify` returns 1 only on a good signature; 0 and negative values both count as
    // failure.
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

class CertstoreStandin : public ::testing::Test {
protected:
    // Each test gets its own empty directory as XDG_DATA_HOME, so the store folder starts absent
    // and is removed in TearDown; the previous value is kept and restored.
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

    // Built on first use and then shared by every test in the process; the intermediate is issued
    // by this root.
    static const Emitido& root() {
        static const Emitido r =
            issue("Raiz de Teste", certificados::chave(TipoChave::rsa1024), nullptr, true, 1);
        return r;
    }
    static const Emitido& intermediate() {
        static const Emitido i =
            issue("AC Intermediaria", certificados::chave(TipoChave::rsa1024, 1), &root(), true, 2);
        return i;
    }

    // The identities of a freshly opened store, by common name.
    std::map<std::string, std::shared_ptr<Identity>> identities() {
        // A fresh store on each call, so the result reflects what is on disk now. A later
        // certificate with the same common name would replace an earlier one in the map.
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
    // Before any write the folder does not exist, and opening must still succeed with no
    // identities.
    EXPECT_FALSE(fs::exists(standin::storeFolder()));
    auto store = Open();
    ASSERT_TRUE(store.has_value());
    auto ids = (*store)->Identities();
    ASSERT_TRUE(ids.has_value()) << ids.error()->text();
    EXPECT_TRUE(ids->empty());
    // The store folder sits under XDG_DATA_HOME.
    EXPECT_EQ(standin::storeFolder(), home_ + "/quillar-assinador/MY");
}

// Without HOME the store is in the home folder that the password database gives, never in a
// shared folder that another user could have made first.
TEST_F(CertstoreStandin, WithoutHomeTheStoreIsInTheUsersHomeFolder) {
    const std::optional<std::string> oldHome =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    const std::string folder = standin::storeFolder();
    if (oldHome) setenv("HOME", oldHome->c_str(), 1);
    // The expected path comes from the password entry of the effective user.
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(folder, std::string(pw->pw_dir) + "/.local/share/quillar-assinador/MY");
}

// A store folder, or the application's folder above it, that another user owns or that others
// may write to could hold certificates planted there: the store does not open, with a status the
// host reports as a store failure, and nothing is written into it.
TEST_F(CertstoreStandin, RefusesAFolderThatOthersControl) {
    const Emitido a = issue("Titular", rsa(), &intermediate(), false, 90);
    const fs::path my = standin::storeFolder();
    const fs::path app = my.parent_path();
    const fs::path elsewhere = home_ + "/outra";
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& app, const fs::path& my, const fs::path& elsewhere);
    } cases[] = {
        {"store folder writable by all", [](auto&, auto& my, auto&) { chmod(my.c_str(), 0777); }},
        {"store folder writable by the group", [](auto&, auto& my, auto&) { chmod(my.c_str(), 0770); }},
        {"application folder writable by all", [](auto& app, auto&, auto&) { chmod(app.c_str(), 0777); }},
        {"store folder of another user",
         [](auto&, auto& my, auto&) { ASSERT_EQ(chown(my.c_str(), 65534, 65534), 0); }},
        {"store folder a link to another folder",
         [](auto&, auto& my, auto& elsewhere) {
             fs::rename(my, elsewhere);
             fs::create_directory_symlink(elsewhere, my);
         }},
    };
    // Each case rebuilds the folders from nothing, so one case's damage does not carry into the
    // next, and first checks that the healthy store lists the identity.
    for (const auto& c : cases) {
        fs::remove_all(app);
        fs::remove_all(elsewhere);
        ASSERT_EQ(standin::addPem(a.pem, a.chavePem, ""), nullptr);
        ASSERT_EQ(identities().size(), 1u) << c.what;
        // Changing the owner needs root, so without it that case stops after the healthy check.
        if (c.what == std::string("store folder of another user") && geteuid() != 0) continue;  // needs root
        c.spoil(app, my, elsewhere);

        auto store = Open();
        ASSERT_FALSE(store.has_value()) << c.what;
        // Every spoiled layout gives the same access-denied status, which the host reports as a
        // store failure.
        EXPECT_EQ(store.error()->text(), "failed to open system cert store: Error: 5 Access is denied.\r\n")
            << c.what;
        EXPECT_EQ(ErrorCode(store.error()).code, qa::winstatus::kErrorAccessDenied) << c.what;
        // Writing is refused too, so nothing can be added into a folder that others control.
        EXPECT_EQ(standin::addPem(a.pem, a.chavePem, "")->text(), "cannot write to " + my.string()) << c.what;
    }
}

// An entry that cannot even be looked at (a link to itself) is left out like an unreadable file;
// it never turns into an exception out of the listing.
TEST_F(CertstoreStandin, EntryThatCannotBeReadIsLeftOut) {
    const Emitido a = issue("Titular", rsa(), &intermediate(), false, 91);
    ASSERT_EQ(standin::addPem(a.pem, a.chavePem, ""), nullptr);
    const fs::path loop = fs::path(standin::storeFolder()) / "laco.crt";
    // A symlink to itself makes any look at the entry fail with a loop error rather than just
    // reading badly.
    fs::create_symlink(loop, loop);
    std::map<std::string, std::shared_ptr<Identity>> ids;
    EXPECT_NO_THROW(ids = identities());
    EXPECT_EQ(ids.size(), 1u);
}

// Only certificates with a key become identities; chains are built from what the store holds.
TEST_F(CertstoreStandin, ListsKeyedCertificatesWithTheirChains) {
    const Emitido a1 = issue("Titular A1", rsa(), &intermediate(), false, 10);
    const Emitido a3 = issue("Titular A3", rsa(), &intermediate(), false, 11);
    // The issuing CA lives only until the end of this statement and is never added to the store,
    // so this certificate's chain can only be itself.
    const Emitido orphan =
        issue("Titular Sem Emissor", rsa(),
              std::make_unique<Emitido>(
                  issue("AC Ausente", certificados::chave(TipoChave::rsa1024), nullptr, true, 3))
                  .get(),
              false, 12);
    const Emitido keyless = issue("Sem Chave", rsa(), &intermediate(), false, 13);
    // Root and intermediate are added without keys, so they help build chains but are not
    // identities themselves.
    ASSERT_EQ(standin::addPem(root().pem, "", ""), nullptr);
    ASSERT_EQ(standin::addPem(intermediate().pem, "", ""), nullptr);
    ASSERT_EQ(standin::addPem(a1.pem, a1.chavePem, ""), nullptr);
    ASSERT_EQ(standin::addPem(a3.pem, a3.chavePem, "Microsoft Smart Card Key Storage Provider"), nullptr);
    ASSERT_EQ(standin::addPem(orphan.pem, orphan.chavePem, kAes), nullptr);
    ASSERT_EQ(standin::addPem(keyless.pem, "", ""), nullptr);

    auto ids = identities();
    // Of the six certificates added, only the three with keys count; `keyless` and the two CAs do
    // not.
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
        // The provider name is reached through a cross-cast to `ProviderNamer`, which the identity
        // also implements.
        auto* namer = dynamic_cast<ProviderNamer*>(ids[w.name].get());
        ASSERT_NE(namer, nullptr);
        EXPECT_EQ(namer->ProviderName(), w.provider);
    }
}

// CNG and CryptoAPI handles, RSA and ECDSA keys: every signature verifies with the certificate's
// key. A provider of the first CryptoAPI generation knows no SHA-256.
TEST_F(CertstoreStandin, SignsWithEveryKindOfKey) {
    const Emitido cng = issue("Chave CNG", rsa(), &intermediate(), false, 20);
    const Emitido capi = issue("Chave CryptoAPI", rsa(), &intermediate(), false, 21);
    const Emitido legacy = issue("Chave Antiga", rsa(), &intermediate(), false, 22);
    const Emitido ec = issue("Chave EC", ecKey(), &intermediate(), false, 23);
    ASSERT_EQ(standin::addPem(cng.pem, cng.chavePem, ""), nullptr);
    ASSERT_EQ(standin::addPem(capi.pem, capi.chavePem, kAes), nullptr);
    ASSERT_EQ(standin::addPem(legacy.pem, legacy.chavePem, "Microsoft Enhanced Cryptographic Provider v1.0"),
              nullptr);
    ASSERT_EQ(standin::addPem(ec.pem, ec.chavePem, ""), nullptr);

    auto ids = identities();
    ASSERT_EQ(ids.size(), 4u);
    const auto digest = digestOf("documento");
    // The CNG key and the kAes CryptoAPI key both give a 256-byte signature that verifies with the
    // signer's own public key.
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
    // This provider refuses SHA-256 with the sentinel error but signs a SHA-1 digest, checked
    // below with OpenSSL.
    auto refused = (*old)->Sign(digest, Hash::SHA256);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), errUnsupportedHashAlgorithm);
    std::array<uint8_t, 20> sha1{};
    // SHA-1 over the 9 bytes of "documento", the same text as the SHA-256 digest above.
    EVP_Digest("documento", 9, sha1.data(), nullptr, EVP_sha1(), nullptr);
    auto viaSha1 = (*old)->Sign(sha1, Hash::SHA1);
    ASSERT_TRUE(viaSha1.has_value()) << viaSha1.error()->text();
    EXPECT_TRUE(verifies(legacy.chave.get(), EVP_sha1(), sha1, *viaSha1));

    auto ecSigner = ids["Chave EC"]->Signer();
    ASSERT_TRUE(ecSigner.has_value());
    EXPECT_EQ((*ecSigner)->Public().type, x509::KeyType::ecdsa);
    // r and s vary in length from one signature to the next, so several signatures exercise both
    // short and full-length integers in the DER.
    for (int i = 0; i < 8; ++i) {  // r and s vary in length from one signature to the next
        const auto d = digestOf("ec " + std::to_string(i));
        auto sig = (*ecSigner)->Sign(d, Hash::SHA256);
        ASSERT_TRUE(sig.has_value()) << sig.error()->text();
        EXPECT_TRUE(verifies(ec.chave.get(), nullptr, d, *sig)) << i;
    }
}

// A key that disappears after the listing: the acquisition fails with the provider's status.
TEST_F(CertstoreStandin, MissingKeyReportsTheProvidersStatus) {
    const Emitido a = issue("Titular", rsa(), &intermediate(), false, 30);
    ASSERT_EQ(standin::addPem(a.pem, a.chavePem, ""), nullptr);
    auto ids = identities();
    ASSERT_EQ(ids.size(), 1u);
    // Removing the key files after the listing leaves the identity object in place but nothing for
    // the acquisition to load.
    for (const auto& e : fs::directory_iterator(standin::storeFolder()))
        if (e.path().extension() == ".key") fs::remove(e.path());

    auto signer = ids["Titular"]->Signer();
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(
        signer.error()->text(),
        "failed to load identity private key: failed to get private key for certificate: Error: 80090016 "
        "Keyset does not exist\r\n");
    // The provider's status survives the two wrapping layers of the message.
    EXPECT_EQ(ErrorCode(signer.error()).code, qa::winstatus::kNteBadKeyset);
    // Without its key the certificate is no longer an identity.
    EXPECT_TRUE(identities().empty());
}

// Identities hold their own references: they outlive the store that listed them.
TEST_F(CertstoreStandin, IdentitiesOutliveTheStore) {
    const Emitido a = issue("Titular", rsa(), &intermediate(), false, 40);
    ASSERT_EQ(standin::addPem(a.pem, a.chavePem, kAes), nullptr);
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
    EXPECT_TRUE(verifies(a.chave.get(), EVP_sha256(), digest, *sig));
    // Closing the identity also ends the signer taken from it.
    id->Close();
    EXPECT_EQ((*signer)->Sign(digest, Hash::SHA256).error()->text(), "bad private key");
}

qa::Bytes pkcs12(const Emitido& leaf, const Emitido* ca, const char* password) {
    STACK_OF(X509)* cas = sk_X509_new_null();
    // The stack holds the certificate without taking ownership; `sk_X509_free` releases only the
    // stack.
    if (ca) sk_X509_push(cas, ca->x.get());
    PKCS12* p12 = PKCS12_create(password, "titular", leaf.chave.get(), leaf.x.get(), cas, 0, 0, 0, 0, 0);
    sk_X509_free(cas);
    unsigned char* der = nullptr;
    // With a null output pointer `i2d_PKCS12` allocates the buffer, which is copied and then freed
    // with `OPENSSL_free`.
    const int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    qa::Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

TEST_F(CertstoreStandin, ImportAndDelete) {
    const Emitido a = issue("Importado", rsa(), &intermediate(), false, 50);
    const qa::Bytes pfx = pkcs12(a, &intermediate(), "segredo");
    auto store = Open();
    ASSERT_TRUE(store.has_value());

    // A wrong password and bytes that are not a PKCS #12 give different platform statuses that
    // `ErrorCode` reads back; a failed import adds nothing to the store.
    const qa::Error wrong = StoreAdmin::Import(**store, pfx, "errado");
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(ErrorCode(wrong).code, qa::winstatus::kErrorInvalidPassword);
    EXPECT_EQ(wrong->text().rfind("failed to import PFX: Error: 56 ", 0), 0u) << wrong->text();
    const qa::Error garbage = StoreAdmin::Import(**store, qa::Bytes{1, 2, 3}, "segredo");
    ASSERT_NE(garbage, nullptr);
    EXPECT_EQ(ErrorCode(garbage).code, qa::winstatus::kCryptEBadEncode);

    ASSERT_EQ(StoreAdmin::Import(**store, pfx, "segredo"), nullptr);
    auto ids = (*store)->Identities();
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 1u);
    auto chain = (*ids)[0]->CertificateChain();
    ASSERT_TRUE(chain.has_value());
    // The root was never added, so the chain ends at the intermediate that came inside the file.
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
    EXPECT_TRUE(verifies(a.chave.get(), EVP_sha256(), digest, *sig));

    // After deletion no store lists the identity, and a signer obtained earlier fails.
    ASSERT_EQ(StoreAdmin::Delete(*again["Importado"]), nullptr);
    EXPECT_TRUE(identities().empty());
    EXPECT_EQ((*signer)->Sign(digest, Hash::SHA256).error()->text(), "bad private key");
}

// Deleting a CryptoAPI key removes its container, then the certificate.
TEST_F(CertstoreStandin, DeleteCapiIdentity) {
    const Emitido a = issue("Titular CAPI", rsa(), &intermediate(), false, 60);
    const Emitido b = issue("Fica", rsa(), &intermediate(), false, 61);
    ASSERT_EQ(standin::addPem(a.pem, a.chavePem, kAes), nullptr);
    ASSERT_EQ(standin::addPem(b.pem, b.chavePem, kAes), nullptr);
    auto ids = identities();
    ASSERT_EQ(ids.size(), 2u);
    // Only the deleted identity goes; the other one with the same provider stays listed.
    ASSERT_EQ(StoreAdmin::Delete(*ids["Titular CAPI"]), nullptr);
    auto left = identities();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.count("Fica"));
    // The identity passed to Delete is closed as well.
    EXPECT_EQ(ids["Titular CAPI"]->Certificate().error()->text(), "identity is closed");
}

// A PKCS #12 file without a password dropped into the folder is an entry like any other.
TEST_F(CertstoreStandin, ReadsPkcs12FilesInTheFolder) {
    const Emitido a = issue("Do Arquivo", ecKey(), &intermediate(), false, 70);
    const qa::Bytes pfx = pkcs12(a, &intermediate(), "");
    // The folder is made by hand and the file written directly, without going through addPem.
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
    // An EC key, so no message digest is given to the verifier.
    EXPECT_TRUE(verifies(a.chave.get(), nullptr, digest, *sig));
}

TEST_F(CertstoreStandin, AddPemRefusesAMismatchedKey) {
    const Emitido a = issue("A", rsa(), &intermediate(), false, 80);
    const Emitido b = issue("B", ecKey(), &intermediate(), false, 81);
    // A key of another certificate is refused, and so is text that is not a certificate; neither
    // leaves an entry behind.
    EXPECT_EQ(standin::addPem(a.pem, b.chavePem, "")->text(), "key does not match certificate");
    EXPECT_EQ(standin::addPem("not a certificate", "", "")->text(), "invalid certificate");
    EXPECT_TRUE(identities().empty());
}

}  // namespace
