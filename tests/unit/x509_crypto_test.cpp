// Hashing, Base64, hexadecimal and RSA PKCS #1 v1.5 verification.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <string>

#include "support/certificados_fixtures.hpp"
#include "support/x509_wycheproof.hpp"
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

namespace {

using qa::Bytes;
using x509test::hexBytes;

// Copies the characters byte for byte with no terminator, so an empty view gives an empty buffer.
Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each input is hashed with both functions and compared through lowercase hex; on failure only the
// input's length is printed, since the third input is a million bytes.
TEST(X509Crypto, HashesMatchKnownDigests) {
    struct Case {
        std::string input;
        const char* sha1;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const Bytes in = ascii(c.input);
        EXPECT_EQ(crypto::hexLower(crypto::sha1(in)), c.sha1) << c.input.size();
        EXPECT_EQ(crypto::hexLower(crypto::sha256(in)), c.sha256) << c.input.size();
    }
}

// The leading 0x00 checks that a zero byte keeps both of its digits, 0x1A and 0xBF check the
// letter case, and an empty input gives an empty string.
TEST(X509Crypto, HexInBothCases) {
    const Bytes b{0x00, 0x1A, 0xBF, 0xFF};
    EXPECT_EQ(crypto::hexUpper(b), "001ABFFF");
    EXPECT_EQ(crypto::hexLower(b), "001abfff");
    EXPECT_EQ(crypto::hexUpper({}), "");
}

// Each pair is encoded and then decoded back; inputs of one to six bytes cover two padding
// characters, one, and none.
TEST(X509Crypto, Base64RoundTripsTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(crypto::b64(ascii(plain)), text);
        auto back = crypto::b64Decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, ascii(plain));
    }
    // Every byte value and both symbols beyond the letters and digits.
    Bytes all(256);
    // The bytes run from 0 to 255; 256 is 85 groups of three plus one byte, so this text also ends
    // in two padding characters.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    const std::string text = crypto::b64(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(crypto::b64Decode(text), all);
    // Worked: 0xFB 0xFF is 11111011 11111111, which splits into the six-bit groups 111110, 111111
    // and 1111 plus two zero bits; those are 62, 63 and 60, that is '+', '/' and '8', and one '='
    // fills the last place.
    EXPECT_EQ(crypto::b64(Bytes{0xFB, 0xFF}), "+/8=");
}

// In "Zh==" the 'h' is 33, binary 100001, and only its top two bits belong to the single decoded
// byte, so its set low bit must be refused; "Zm9=" likewise carries 01 in the two bits past its
// second byte.
TEST(X509Crypto, Base64DecodingIsStrict) {
    for (const char* bad : {
             "Zg",        // padding missing
             "Zg=",       // padding short
             "Zm9",       // not a multiple of four
             "Zm9v\n",    // white space
             " Zm9v",     //
             "Zm 9v",     //
             "Zg==Zm9v",  // padding in the middle
             "Zm=v",      //
             "Z===",      // three padding characters
             "====",      //
             "-_8=",      // URL-safe alphabet
             "Zh==",      // bits after the last byte set
             "Zm9=",      //
         }) {
        EXPECT_FALSE(crypto::b64Decode(bad)) << bad;
    }
    // The view is built with an explicit length so the NUL bytes stay part of the input rather
    // than ending the string; the four NULs form one whole group of invalid characters.
    EXPECT_FALSE(crypto::b64Decode(std::string_view("Zm9v\0\0\0\0", 8)));
    // Here a NUL stands where the second padding character belongs.
    EXPECT_FALSE(crypto::b64Decode(std::string_view("Zg=\0", 4)));
}

// A PKCS #1 v1.5 SHA-256 signature made by OpenSSL with the key.
Bytes opensslSign(EVP_PKEY* key, const std::array<uint8_t, 32>& digest) {
    // The unique_ptr frees the context however the function returns; the checks use EXPECT, so a
    // failing step is reported and the function still returns.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    // With the digest type set, OpenSSL wraps the 32 given bytes in the SHA-256 DigestInfo before
    // padding, so the input is the digest rather than the document.
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
    size_t len = 0;
    // The first call, with a null output, only reports the buffer size; the second signs, and the
    // resize keeps just the bytes actually written.
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
    Bytes sig(len);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
    sig.resize(len);
    return sig;
}

// Reads one named key parameter as big-endian bytes with no leading zeros; for RSA, "n" is the
// modulus and "e" the public exponent.
Bytes param(EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    EXPECT_TRUE(EVP_PKEY_get_bn_param(key, name, &b));
    Bytes out(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    BN_free(b);
    return out;
}

TEST(X509Crypto, VerifiesKeysOfEverySizeIncludingShortOnes) {
    // 1000 bits is not a whole number of bytes, so that modulus is 125 bytes with a top byte below
    // 0x80; 512 bits, 64 bytes, is the smallest size here.
    for (int bits : {512, 768, 1000, 1024, 2048, 3072}) {
        SCOPED_TRACE(bits);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(static_cast<unsigned>(bits)),
                                                                EVP_PKEY_free);
        ASSERT_TRUE(key);
        const Bytes n = param(key.get(), "n"), e = param(key.get(), "e");
        // Each size runs four rounds, each with a fresh random 37-byte document.
        for (int round = 0; round < 4; ++round) {
            Bytes doc(37);
            RAND_bytes(doc.data(), static_cast<int>(doc.size()));
            const auto digest = crypto::sha256(doc);
            const Bytes sig = opensslSign(key.get(), digest);
            EXPECT_TRUE(crypto::verifyRsaSha256(n, e, digest, sig));

            // A leading zero byte on the modulus is the same key.
            Bytes n0 = n;
            // Because param strips leading zeros, this is the only case where the modulus buffer
            // is longer than its significant bytes.
            n0.insert(n0.begin(), 0x00);
            EXPECT_TRUE(crypto::verifyRsaSha256(n0, e, digest, sig));

            auto otherDigest = digest;
            // Changing one bit of the last digest byte must break verification, which shows the
            // whole digest is compared.
            otherDigest[31] ^= 0x01;
            EXPECT_FALSE(crypto::verifyRsaSha256(n, e, otherDigest, sig));
            Bytes flipped = sig;
            // One flipped bit in the middle of the signature changes the recovered block.
            flipped[flipped.size() / 2] ^= 0x40;
            EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, flipped));
            // The signature must be exactly as long as the modulus.
            Bytes longer = sig;
            // A zero byte in front leaves the number unchanged but makes the signature one byte
            // longer than the modulus.
            longer.insert(longer.begin(), 0x00);
            EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, longer));
            // A 20-byte digest is refused even though the signature is valid for the full 32
            // bytes.
            EXPECT_FALSE(crypto::verifyRsaSha256(n, e, std::span(digest).first(20), sig));
            // The same signature is checked under exponent 3 instead of the key's own.
            EXPECT_FALSE(crypto::verifyRsaSha256(n, Bytes{0x03}, digest, sig));
        }
    }
}

TEST(X509Crypto, RefusesDegenerateKeysAndSignatures) {
    // The 64-byte modulus of repeated 0xC5 and the exponent 65537 have no private key behind them,
    // so apart from the exponent-1 case every input here must fail.
    const Bytes n(64, 0xC5), e{0x01, 0x00, 0x01};
    const std::array<uint8_t, 32> digest{};
    // An empty modulus, an empty exponent, a zero exponent and an empty signature are each
    // refused.
    EXPECT_FALSE(crypto::verifyRsaSha256({}, e, digest, Bytes(64, 1)));
    EXPECT_FALSE(crypto::verifyRsaSha256(n, {}, digest, Bytes(64, 1)));
    EXPECT_FALSE(crypto::verifyRsaSha256(n, Bytes{0x00}, digest, Bytes(64, 1)));
    EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, {}));
    // A signature equal to or above the modulus.
    EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, n));
    // All 0xFF bytes are above the 0xC5 modulus.
    EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, Bytes(64, 0xFF)));
    // With exponent 1 the signature is the encoded message itself: it verifies only when the
    // modulus is above it, which shows the comparison covers the whole block.
    Bytes em(64, 0xFF);
    // The 64-byte block built here is 00 01, then 0xFF filler at indexes 2 to 11 (ten bytes), a
    // zero separator at index 12, the 19-byte prefix at 13 to 31, and the 32-byte digest at 32 to
    // 63.
    em[0] = 0x00;
    em[1] = 0x01;
    const uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // em.end() - 51 is index 13, and 13 + 19 = 32 is where the digest begins.
    std::copy(std::begin(prefix), std::end(prefix), em.end() - 51);
    em[64 - 52] = 0x00;
    // The digest part is zeroed to match the zero-filled digest argument.
    std::fill(em.end() - 32, em.end(), uint8_t{0});
    // With exponent 1 the recovered block is em mod n; em starts with 00 and so is below n, which
    // starts with 0xC5, so it comes back unchanged.
    EXPECT_TRUE(crypto::verifyRsaSha256(n, Bytes{0x01}, digest, em));
    Bytes bad = em;
    // Index 5 lies inside the filler, so a single 0xFE there must fail.
    bad[5] = 0xFE;
    EXPECT_FALSE(crypto::verifyRsaSha256(n, Bytes{0x01}, digest, bad));
    // Too short for the encoding: 61 bytes.
    EXPECT_FALSE(crypto::verifyRsaSha256(Bytes(61, 0xC5), Bytes{0x01}, digest, Bytes(61, 0)));
}

// Each key size has its own vector file; the counts demand at least one valid and more than 200
// invalid vectors, so an empty or cut-off file fails, and each mismatch is reported on its own.
TEST(X509Crypto, WycheproofVectors) {
    for (int bits : {2048, 3072, 4096}) {
        const std::string path = std::string(QA_TEST_DATA) + "/wycheproof/rsa_signature_" +
                                 std::to_string(bits) + "_sha256_test.json";
        SCOPED_TRACE(path);
        const auto out = x509test::runWycheproof(path);
        ASSERT_TRUE(out.readable);
        EXPECT_GT(out.valid, 0);
        EXPECT_GT(out.invalid, 200);
        for (const auto& m : out.mismatches) ADD_FAILURE() << m;
    }
}

TEST(X509Crypto, VerifiesTheSignatureOfAParsedCertificate) {
    // The chain from a certificate's bytes to a verification: the key read by the parser verifies
    // what the certificate's own key signed.
    certificados::Modelo spec;
    spec.chave = certificados::chave(certificados::TipoChave::rsa512);
    auto cert = x509::parseCertificate(certificados::emitir(spec).der);
    ASSERT_TRUE(cert);
    const auto digest = crypto::sha256(ascii("documento"));
    // This signs with the same key kind the certificate was issued for, so the modulus and
    // exponent read by the parser must verify it.
    const Bytes sig = opensslSign(certificados::chave(certificados::TipoChave::rsa512).get(), digest);
    EXPECT_TRUE(
        crypto::verifyRsaSha256((*cert)->publicKey.modulus, (*cert)->publicKey.exponent, digest, sig));
}

}  // namespace
