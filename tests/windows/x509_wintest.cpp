// The certificate reader and the BCrypt back end of hashing and RSA verification, on Windows.
#include <gtest/gtest.h>

#include <string>

#include "support/x509_wycheproof.hpp"
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

namespace {

using qa::Bytes;
using x509test::hexBytes;

// Copies each character as one byte, with no terminator.
Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Covers one short message, the empty input through sha1({}) and a million-byte input that spans
// many blocks.
TEST(X509Windows, HashesMatchKnownDigests) {
    EXPECT_EQ(crypto::hexLower(crypto::sha1(ascii("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(crypto::hexLower(crypto::sha256(ascii("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(crypto::hexLower(crypto::sha1({})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const Bytes million(1000000, 'a');
    EXPECT_EQ(crypto::hexLower(crypto::sha256(million)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Keys of 512 and 768 bits with a signature of each over SHA-256("Quillar"), made with OpenSSL.
struct SmallKey {
    const char* modulus;
    const char* signature;
};
// The first entry is the 512-bit key, which the certificate test reuses as smallKeys[0]. The
// second is the 768-bit key.
const SmallKey smallKeys[] = {
    {"C445A9F87419FB6D443266A7C0D9DC8210D06B4352429B811B93F1C4CEF66EF2265389A7EF6876811DD3C2D7E286B8BB176320F"
     "3FF88"
     "2096005A8132E6B88D83",
     "b56a6e6c011269459972b46818b47a7238c58760746c6c984cc17d240ff33e9607288b0a278577303602322d69c9ba8c0f326e6"
     "3bab6c8"
     "a4268c4966d01daf36"},
    {"AA0A8B0F28364C6E7402FC17DBC023DD21873A086DCE89819EFA5E1CC44D5CEF1005A55214392558EF7A8A7192E665EC42E8E5A"
     "669AC26"
     "2C6F08A0401841AEB52F47CFC6FE6495238A4E75B88E3111052D1F95F1E0957685389016DF291DE713",
     "6432d49d3e6c24e9d5cfd46714df367012e1180dc1f3f42507f3923db9559e6686566e5bfe66190865fa6f02ea13a1492f288dc"
     "71823ad"
     "04614e09b013c6586e45b6248f972e87cfaf49c9d9a7c5081387b1c8a227b307eff64cefca9a9cebcd"},
};

// The exponent 65537 is passed as its big-endian bytes 01 00 01.
TEST(X509Windows, VerifiesKeysShorterThan1024Bits) {
    const auto digest = crypto::sha256(ascii("Quillar"));
    const Bytes e{0x01, 0x00, 0x01};
    for (const auto& k : smallKeys) {
        const Bytes n = hexBytes(k.modulus), sig = hexBytes(k.signature);
        // The trace shows the key size in bits, so a 64-byte modulus reads 512.
        SCOPED_TRACE(n.size() * 8);
        EXPECT_TRUE(crypto::verifyRsaSha256(n, e, digest, sig));
        // Flipping the lowest bit of the first digest byte must fail verification. So must
        // flipping the last signature bit, below.
        auto other = digest;
        other[0] ^= 1;
        EXPECT_FALSE(crypto::verifyRsaSha256(n, e, other, sig));
        Bytes flipped = sig;
        flipped.back() ^= 1;
        EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, flipped));
        // Dropping the leading byte makes the signature one byte shorter than the modulus. This
        // must be rejected, not padded back.
        Bytes shorter(sig.begin() + 1, sig.end());
        EXPECT_FALSE(crypto::verifyRsaSha256(n, e, digest, shorter));
    }
}

// The count floors stop an empty or truncated vector file from passing with no mismatches. Each
// mismatch becomes its own failure, so all of them are listed.
TEST(X509Windows, WycheproofVectors) {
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

// A self-signed certificate with the 512-bit key above: serial -5, subject and issuer
// C=BR, O=ICP-Brasil, OU=Teste, CN=Maria:12345678909, a CA by its basic constraints.
constexpr const char* smallCertificate =
    "MIIB4DCCAYqgAwIBAgIB+"
    "zANBgkqhkiG9w0BAQsFADBOMQswCQYDVQQGEwJCUjETMBEGA1UECgwKSUNQLUJyYXNpbDEOMAwGA1UECwwFVGVz"
    "dGUxGjAYBgNVBAMMEU1hcmlhOjEyMzQ1Njc4OTA5MB4XDTI2MTIxNzAwMjQyM1oXDTM2MTIxNDAwMjQyM1owTjELMAkGA1UEBhMCQlIx"
    "EzAR"
    "BgNVBAoMCklDUC1CcmFzaWwxDjAMBgNVBAsMBVRlc3RlMRowGAYDVQQDDBFNYXJpYToxMjM0NTY3ODkwOTBcMA0GCSqGSIb3DQEBAQUA"
    "A0sA"
    "MEgCQQDERan4dBn7bUQyZqfA2dyCENBrQ1JCm4Ebk/HEzvZu8iZTiafvaHaBHdPC1+KGuLsXYyDz/"
    "4gglgBagTLmuI2DAgMBAAGjUzBRMB0G"
    "A1UdDgQWBBTqx3NnVBtHTdd/pCNZB6JPBhWKXDAfBgNVHSMEGDAWgBTqx3NnVBtHTdd/pCNZB6JPBhWKXDAPBgNVHRMBAf8EBTADAQH/"
    "MA0G"
    "CSqGSIb3DQEBCwUAA0EATwHOBA8BEAF2j5fMxjazsivjjo35Iv9+P4BNBrNMnI4TxfO6kn5Pla0xXOjEFML2CD5m+gDTmj5E/"
    "bN7anS0/w==";

TEST(X509Windows, ReadsACertificateAndItsSubject) {
    const auto der = crypto::b64Decode(smallCertificate);
    ASSERT_TRUE(der);
    // Re-encoding must reproduce the text exactly, padding included.
    EXPECT_EQ(crypto::b64(*der), smallCertificate);
    // This is the SHA-1 of the whole DER, in uppercase hex.
    EXPECT_EQ(crypto::hexUpper(crypto::sha1(*der)), "FBD5536D479C81DC9BFC50F5C4C0DE4F98440382");
    auto c = x509::parseCertificate(*der);
    ASSERT_TRUE(c) << qa::errorText(c.error());
    const x509::Certificate& cert = **c;
    // The DER serial is the single two's-complement byte 0xFB, which is 251 - 256 = -5. The parser
    // keeps the raw byte and sets serialNegative.
    EXPECT_TRUE(cert.serialNegative);
    EXPECT_EQ(cert.serial, Bytes{0xFB});
    EXPECT_EQ(x509::distinguishedNameText(cert.subject), "CN=Maria:12345678909,OU=Teste,O=ICP-Brasil,C=BR");
    EXPECT_EQ(cert.issuer.values(x509::oid::organization), std::vector<std::string>{"ICP-Brasil"});
    // notAfter is in seconds since the Unix epoch.
    EXPECT_EQ(cert.notAfter, 2112827063);  // 2036-12-14T00:24:23Z
    EXPECT_TRUE(cert.isCA);
    EXPECT_FALSE(cert.keyUsage);
    ASSERT_EQ(cert.publicKey.type, x509::KeyType::rsa);
    EXPECT_EQ(cert.publicKey.modulus, hexBytes(smallKeys[0].modulus));

    // The parsed key verifies through BCrypt.
    EXPECT_TRUE(crypto::verifyRsaSha256(cert.publicKey.modulus, cert.publicKey.exponent,
                                        crypto::sha256(ascii("Quillar")), hexBytes(smallKeys[0].signature)));

    // A single zero byte after the DER must make the whole parse fail, with the exact message
    // below.
    Bytes trailing = *der;
    trailing.push_back(0);
    auto bad = x509::parseCertificate(trailing);
    ASSERT_FALSE(bad);
    EXPECT_EQ(qa::errorText(bad.error()), "malformed certificate: unexpected data after the certificate");
}

}  // namespace
