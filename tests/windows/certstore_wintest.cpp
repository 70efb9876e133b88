// The certificate-access component against the real crypt32, advapi32 and ncrypt (run under
// Wine): the contract shared with the Linux stand-in (tests/support/certstore_contract.hpp), and what
// only the real services show. The fixtures of tests/fixtures/certstore (see make.sh there) are
// put into the current user's "MY" store the way a CSP-held key is: the key blob imported into a
// named container of a CryptoAPI provider, the certificate added with a key-provider-information
// property naming it. Only CertFindChainInStore, a stub in Wine, is replaced
// (support/wine_chain_emulation.hpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "certstore/certstore.hpp"
#include "certstore/windows/errors.hpp"
#include "support/certstore_admin.hpp"
#include "support/certstore_contract.hpp"
#include "support/wine_chain_emulation.hpp"
#include "x509/crypto.hpp"

namespace {

using namespace certstore;

const wchar_t kAesProvider[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
const wchar_t kLegacyProvider[] = L"Microsoft Enhanced Cryptographic Provider v1.0";

qa::Bytes fixture(const std::string& name) {
    // The build names the test data folder (under Z:, where Wine sees the Linux root); __FILE__
    // may be relative to the build folder.
    std::ifstream in(std::string(QA_TEST_DATA) + "/../fixtures/certstore/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return qa::Bytes(std::istreambuf_iterator<char>(in), {});
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Imports the key blob into a named container of a CryptoAPI provider.
void importKey(const wchar_t* container, const wchar_t* provider, DWORD type, const qa::Bytes& blob) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, container, provider, type, 0)) {
        ASSERT_TRUE(CryptAcquireContextW(&prov, container, provider, type, CRYPT_NEWKEYSET))
            << GetLastError();
    }
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key))
        << GetLastError();
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

// Adds a certificate to the current user's "MY" store, naming its key's container when given.
// The store is closed afterwards: only then does Wine persist the addition.
void addCertificate(const qa::Bytes& der, const wchar_t* container, const wchar_t* provider, DWORD type) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(store, nullptr) << GetLastError();
    PCCERT_CONTEXT ctx = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &ctx))
        << GetLastError();
    if (container) {
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = const_cast<wchar_t*>(container);
        info.pwszProvName = const_cast<wchar_t*>(provider);
        info.dwProvType = type;
        info.dwKeySpec = AT_KEYEXCHANGE;  // the blob's algorithm is CALG_RSA_KEYX
        EXPECT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            << GetLastError();
    }
    CertFreeCertificateContext(ctx);
    CertCloseStore(store, 0);
}

struct Container {
    const wchar_t* name;
    const wchar_t* provider;
    DWORD type;
};
const Container kContainers[] = {{L"qa-certstore-aes", kAesProvider, PROV_RSA_AES},
                                 {L"qa-certstore-legado", kLegacyProvider, PROV_RSA_FULL}};

// The fixtures in the current user's "MY" store: the CA without a key, "Titular AES" and
// "Titular Legado" with the same key in containers of two providers.
void fillStore() {
    const qa::Bytes blob = fixture("leaf.msblob");
    for (const auto& c : kContainers) importKey(c.name, c.provider, c.type, blob);
    addCertificate(fixture("ca.der"), nullptr, nullptr, 0);
    addCertificate(fixture("leaf1.der"), L"qa-certstore-aes", kAesProvider, PROV_RSA_AES);
    addCertificate(fixture("leaf2.der"), L"qa-certstore-legado", kLegacyProvider, PROV_RSA_FULL);
}

// Leaves the store as it was, for the tests of other suites that list it.
void emptyStore() {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    for (const char* name : {"ca.der", "leaf1.der", "leaf2.der", "leaf3.der"}) {
        const qa::Bytes der = fixture(name);
        PCCERT_CONTEXT wanted =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        if (PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr))
            CertDeleteCertificateFromStore(found);
        CertFreeCertificateContext(wanted);
    }
    // Wine writes deletions from a system store only when told to.
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
    for (const auto& c : kContainers) {
        HCRYPTPROV unused = 0;
        CryptAcquireContextW(&unused, c.name, c.provider, c.type, CRYPT_DELETEKEYSET);
    }
    // The empty store that the contract enumerates.
    CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_DELETE_FLAG,
                  L"QA-CONTRATO-VAZIA");
}

class CertstoreWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fillStore(); }
    static void TearDownTestSuite() { emptyStore(); }

    static std::map<std::string, std::shared_ptr<Identity>> identities() {
        return certcontract::identities();
    }

    static std::array<uint8_t, 32> digestOf(std::string_view text) {
        return crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
};

// The text of an errCode is the system's own message for the code, whatever the system has: Wine
// knows no text for the CryptoAPI codes, where Windows says "Cannot find object or property.".
TEST_F(CertstoreWine, ErrorTextIsTheSystemMessage) {
    for (DWORD code : {DWORD{0x80092004}, DWORD{0x80090016}, DWORD{5}}) {
        char* raw = nullptr;
        const DWORD n =
            FormatMessageA(0x1300, nullptr, code, 0x400, reinterpret_cast<LPSTR>(&raw), 0, nullptr);
        const std::string system = n ? std::string(raw, n) : std::string();
        if (raw) LocalFree(raw);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(code));
        if (n) {
            EXPECT_EQ(errCode(code).text(), std::string("Error: ") + hex + " " + system);
            EXPECT_EQ(system.substr(system.size() - 2), "\r\n");  // kept, not trimmed
        } else {
            EXPECT_EQ(errCode(code).text(), std::string("Error ") + hex);
        }
        std::printf("system text of 0x%s: %s\n", hex, n ? system.c_str() : "(none)");
    }
    // Windows and Wine both have a text for ERROR_ACCESS_DENIED.
    EXPECT_EQ(errCode(5).text().rfind("Error: 5 ", 0), 0u);
    EXPECT_EQ(errCode(0x2000FFFF).text(), "Error 2000FFFF");
}

// With the real CertFindChainInStore: under Wine its stub ends the enumeration at once with the
// last error at 0, which is the normal end of an empty list.
TEST_F(CertstoreWine, RealChainSearchEndsWithoutError) {
    auto store = Open();
    ASSERT_TRUE(store.has_value()) << store.error()->text();
    auto ids = (*store)->Identities();
    ASSERT_TRUE(ids.has_value()) << ids.error()->text();
    if (underWine()) {
        EXPECT_TRUE(ids->empty());
    }
}

// The key blob as CNG wants it: BCRYPT_RSAKEY_BLOB, then exponent, modulus and primes big-endian.
std::vector<uint8_t> cngBlobOf(const qa::Bytes& ms) {
    // PUBLICKEYSTRUC (8 bytes), RSAPUBKEY (magic, bit length, exponent), then little-endian numbers.
    uint32_t bits = 0, exponent = 0;
    std::memcpy(&bits, ms.data() + 12, 4);
    std::memcpy(&exponent, ms.data() + 16, 4);
    const size_t n = bits / 8, half = bits / 16;
    auto bigEndian = [&](size_t offset, size_t len) {
        std::vector<uint8_t> v(ms.begin() + static_cast<long>(offset),
                               ms.begin() + static_cast<long>(offset + len));
        std::reverse(v.begin(), v.end());
        return v;
    };
    std::vector<uint8_t> e;
    for (uint32_t x = exponent; x; x >>= 8) e.insert(e.begin(), static_cast<uint8_t>(x));
    BCRYPT_RSAKEY_BLOB head{};
    head.Magic = BCRYPT_RSAPRIVATE_MAGIC;
    head.BitLength = bits;
    head.cbPublicExp = static_cast<ULONG>(e.size());
    head.cbModulus = static_cast<ULONG>(n);
    head.cbPrime1 = head.cbPrime2 = static_cast<ULONG>(half);
    std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(&head),
                             reinterpret_cast<uint8_t*>(&head) + sizeof head);
    for (const auto& part : {e, bigEndian(20, n), bigEndian(20 + n, half), bigEndian(20 + n + half, half)})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The CNG path: a key imported with NCryptImportKey, handed out by the one acquisition call that
// the test replaces; NCryptSignHash and NCryptFreeObject are the real ones.
TEST_F(CertstoreWine, SignsSha256WithCngKey) {
    NCRYPT_PROV_HANDLE provider = 0;
    ASSERT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), 0);
    std::vector<uint8_t> blob = cngBlobOf(fixture("leaf.msblob"));
    static NCRYPT_KEY_HANDLE key;
    key = 0;
    const SECURITY_STATUS imported = NCryptImportKey(provider, 0, BCRYPT_RSAPRIVATE_BLOB, nullptr, &key,
                                                     blob.data(), static_cast<DWORD>(blob.size()), 0);
    NCryptFreeObject(provider);
    ASSERT_EQ(imported, 0) << std::hex << imported;

    winechain::Installed emulation;
    calls().CryptAcquireCertificatePrivateKey = [](PCCERT_CONTEXT, DWORD flags, void*,
                                                   HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* h, DWORD* spec,
                                                   BOOL* mustFree) -> BOOL {
        EXPECT_EQ(flags, static_cast<DWORD>(CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG));
        *h = std::exchange(key, 0);
        *spec = CERT_NCRYPT_KEY_SPEC;
        *mustFree = TRUE;
        return *h ? TRUE : FALSE;
    };
    auto ids = identities();
    ASSERT_EQ(ids.count("Titular AES"), 1u);
    auto signer = ids["Titular AES"]->Signer();
    ASSERT_TRUE(signer.has_value()) << signer.error()->text();
    const x509::PublicKey& pub = (*signer)->Public();
    const auto digest = digestOf("documento CNG");
    auto sig = (*signer)->Sign(digest, Hash::SHA256);
    ASSERT_TRUE(sig.has_value()) << sig.error()->text();
    EXPECT_TRUE(crypto::verifyRsaSha256(pub.modulus, pub.exponent, digest, *sig));
    // Digests of the wrong length never reach the provider.
    EXPECT_EQ((*signer)->Sign(std::vector<uint8_t>(31), Hash::SHA256).error()->text(), "bad digest for hash");
    ids["Titular AES"]->Close();  // the real NCryptFreeObject releases the key
    EXPECT_EQ((*signer)->Sign(digest, Hash::SHA256).error()->text(), "bad private key");
}

// The key container named by a certificate's key-provider-information property, read directly.
struct KeyLocation {
    std::wstring container, provider;
    DWORD type = 0;
};
KeyLocation keyLocationOf(const wchar_t* subject) {
    KeyLocation where;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    PCCERT_CONTEXT c =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, subject, nullptr);
    DWORD size = 0;
    if (c && CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        std::vector<BYTE> block(size);
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) {
            const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
            where = {info->pwszContainerName, info->pwszProvName, info->dwProvType};
        }
    }
    if (c) CertFreeCertificateContext(c);
    CertCloseStore(store, 0);
    return where;
}

bool containerExists(const KeyLocation& where) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, where.container.c_str(), where.provider.c_str(), where.type, 0))
        return false;
    CryptReleaseContext(prov, 0);
    return true;
}

// Import of a PKCS #12 file through PFXImportCertStore, then deletion of the key and certificate.
TEST_F(CertstoreWine, ImportThenDelete) {
    winechain::Installed emulation;
    {
        auto store = Open();
        ASSERT_TRUE(store.has_value());
        const qa::Error wrong = StoreAdmin::Import(**store, fixture("leaf3.p12"), "errado");
        ASSERT_NE(wrong, nullptr);
        EXPECT_EQ(wrong->text().rfind("failed to import PFX", 0), 0u) << wrong->text();
        const qa::Error imported = StoreAdmin::Import(**store, fixture("leaf3.p12"), "segredo");
        ASSERT_EQ(imported, nullptr) << imported->text();
        (*store)->Close();
    }
    auto ids = identities();
    ASSERT_EQ(ids.count("Titular Removivel"), 1u);
    std::printf("imported key's provider: %s\n",
                dynamic_cast<ProviderNamer*>(ids["Titular Removivel"].get())->ProviderName().c_str());
    const KeyLocation key = keyLocationOf(L"Titular Removivel");
    ASSERT_TRUE(containerExists(key));

    const qa::Error deleted = StoreAdmin::Delete(*ids["Titular Removivel"]);
    ASSERT_EQ(deleted, nullptr) << deleted->text();
    EXPECT_FALSE(containerExists(key));
    EXPECT_EQ(ids["Titular Removivel"]->Certificate().error()->text(), "identity is closed");
    // Wine 8 keeps a certificate deleted from a system store in the registry unless the store is
    // committed explicitly; Windows removes it at once.
    if (!underWine()) {
        EXPECT_EQ(identities().count("Titular Removivel"), 0u);
    }
    EXPECT_EQ(identities().count("Titular AES"), 1u);
}

// The contract shared with the Linux stand-in, against the real services.
class WineSide : public certcontract::Side {
public:
    qa::Bytes fixture(const std::string& name) override { return ::fixture(name); }
    // The container that the certificate's key-provider property names: another suite may have
    // added the same certificate before with a container of its own, and the store keeps that one.
    void removeKey(const std::string& commonName) override {
        removed_ = keyLocationOf(std::wstring(commonName.begin(), commonName.end()).c_str());
        ASSERT_FALSE(removed_.container.empty()) << commonName;
        HCRYPTPROV unused = 0;
        ASSERT_TRUE(CryptAcquireContextW(&unused, removed_.container.c_str(), removed_.provider.c_str(),
                                         removed_.type, CRYPT_DELETEKEYSET))
            << GetLastError();
    }
    void restoreKey(const std::string&) override {
        importKey(removed_.container.c_str(), removed_.provider.c_str(), removed_.type, fixture("leaf.msblob"));
    }
    uint32_t removedKeyStatus() const override {
        return underWine() ? qa::winstatus::kCryptENoKeyProperty : qa::winstatus::kNteBadKeyset;
    }

private:
    KeyLocation removed_;
};

class CertstoreContract : public ::testing::TestWithParam<certcontract::Case> {
protected:
    static void SetUpTestSuite() { fillStore(); }
    static void TearDownTestSuite() { emptyStore(); }
    void TearDown() override {
        EXPECT_TRUE(winechain::liveChains().empty()) << "chain contexts left unreleased";
    }

    winechain::Installed emulation_;
    WineSide side_;
};

TEST_P(CertstoreContract, Holds) { GetParam().run(side_); }

INSTANTIATE_TEST_SUITE_P(Wine, CertstoreContract, ::testing::ValuesIn(certcontract::kCases),
                         certcontract::caseName);

}  // namespace
