// The certstore contract (certstore_contract.hpp) against the Linux stand-in: the fixtures go into
// a store folder under a temporary XDG_DATA_HOME, the key as a PEM file beside each certificate.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "standin/standin.hpp"
#include "certstore_contract.hpp"

namespace {

namespace fs = std::filesystem;
using namespace certcontract;

// The fixtures' RSA key, kept as a CryptoAPI PRIVATEKEYBLOB, in PEM.
std::string keyPem(const qa::Bytes& msblob) {
    // Reads the CryptoAPI blob with OpenSSL's b2i_PrivateKey_bio; a blob it cannot read gives an
    // empty string, which fill() asserts against.
    BIO* in = BIO_new_mem_buf(msblob.data(), static_cast<int>(msblob.size()));
    EVP_PKEY* key = b2i_PrivateKey_bio(in);
    BIO_free(in);
    if (!key) return {};
    // The key is written unencrypted, and the PEM text is copied out of the memory BIO before the
    // BIO is freed, since the data pointer belongs to it.
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

class StandinSide : public Side {
public:
    qa::Bytes fixture(const std::string& name) override {
        // A missing fixture records a failure and yields empty bytes, because the unopened stream
        // reads nothing.
        std::ifstream in(std::string(QA_TEST_DATA) + "/../fixtures/certstore/" + name, std::ios::binary);
        EXPECT_TRUE(in.good()) << "missing fixture " << name;
        return qa::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    void fill() {
        // One key serves both leaves: the CA goes in with no key and no provider, leaf1 with
        // kAesProvider and leaf2 with kLegacyProvider, the same pairing restoreKey rebuilds from
        // the common name.
        const std::string key = keyPem(fixture("leaf.msblob"));
        ASSERT_FALSE(key.empty());
        ASSERT_EQ(certstore::standin::addPem(text("ca.der"), "", ""), nullptr);
        ASSERT_EQ(certstore::standin::addPem(text("leaf1.der"), key, kAesProvider), nullptr);
        ASSERT_EQ(certstore::standin::addPem(text("leaf2.der"), key, kLegacyProvider), nullptr);
    }

    // Only the key file is deleted, so the certificate stays in the store; the assertion fails if
    // no such file existed.
    void removeKey(const std::string& commonName) override { ASSERT_TRUE(fs::remove(keyFile(commonName))); }
    void restoreKey(const std::string& commonName) override {
        ASSERT_EQ(certstore::standin::addPem(text(leafOf(commonName)), keyPem(fixture("leaf.msblob")),
                                             commonName == "Titular AES" ? kAesProvider : kLegacyProvider),
                  nullptr);
    }

private:
    std::string text(const std::string& name) {
        const qa::Bytes b = fixture(name);
        return std::string(b.begin(), b.end());
    }
    // Every name other than "Titular AES" maps to leaf2.der.
    static std::string leafOf(const std::string& commonName) {
        return commonName == "Titular AES" ? "leaf1.der" : "leaf2.der";
    }
    // An entry is named by the SHA-1 of its certificate.
    fs::path keyFile(const std::string& commonName) {
        // Each digest byte becomes two uppercase hex digits, so byte 0x0A gives "0A" and the
        // 20-byte SHA-1 gives 40 characters before ".key".
        std::string hex;
        for (uint8_t b : crypto::sha1(fixture(leafOf(commonName)))) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        return fs::path(certstore::standin::storeFolder()) / (hex + ".key");
    }
};

class CertstoreContract : public ::testing::TestWithParam<Case> {
protected:
    // XDG_DATA_HOME must point at the fresh folder before fill(), so each case gets its own empty
    // store.
    void SetUp() override {
        char tmpl[] = "/tmp/certstore-contract-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        side_.fill();
    }
    // Restores the earlier XDG_DATA_HOME, or unsets it if there was none.
    void TearDown() override {
        if (oldXdg_)
            setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(home_);
    }

    StandinSide side_;
    std::string home_;
    std::optional<std::string> oldXdg_;
};

// Each contract case runs against the store that SetUp has just filled.
TEST_P(CertstoreContract, Holds) { GetParam().run(side_); }

INSTANTIATE_TEST_SUITE_P(Standin, CertstoreContract, ::testing::ValuesIn(kCases), caseName);

}  // namespace
