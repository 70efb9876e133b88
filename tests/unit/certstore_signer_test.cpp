// The private-key signer over a faked call layer: the arguments it passes, the errors it makes of
// each failing call, the byte order of CryptoAPI signatures and the DER of ECDSA signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/signer.hpp"
#include "certstore/windows/status_failures.hpp"
#include "support/certstore_fakes.hpp"

namespace {

using namespace certstore;
using certfake::countOf;
using certfake::note;

// Only the key type is set; the signer uses it to choose between RSA handling (PKCS #1 padding,
// fixed-length output) and ECDSA handling (raw r‖s turned into DER), as the tests below show.
x509::PublicKey keyOfType(x509::KeyType type) {
    x509::PublicKey k;
    k.type = type;
    return k;
}

// The faked acquisition never reads the certificate context, so an all-default context is enough;
// only its address reaches newWinPrivateKey.
const CERT_CONTEXT kContext{};
// Distinct non-zero handles let each fake check with EXPECT_EQ that it received the handle that
// acquisition or hash creation handed out, so a CNG key, a CryptoAPI provider and a hash handle
// cannot be swapped unnoticed.
constexpr HCRYPTPROV kProv = 0x5150;
constexpr NCRYPT_KEY_HANDLE kCngKey = 0x7170;
constexpr HCRYPTHASH kHash = 0x9190;

// Every call-table entry starts as a loud fake, so a signer call that no helper below installed
// fails the test and names the calls made before it.
class CertstoreSigner : public certfake::LoudCalls {
protected:
    // Each test gets the fake last error, because the failing fakes set `fakeLastError` directly
    // and the signer reads it back through `GetLastError`.
    CertstoreSigner() { useFakeLastError(); }

    // The acquisition hands out `handle` with `spec` and the caller-must-free flag.
    static inline ULONG_PTR acquiredHandle;
    static inline DWORD acquiredSpec;
    static inline BOOL acquiredMustFree;
    // The fakes are captureless lambdas stored as plain function pointers in the call table, so
    // they can reach test state only through static members like these, which a test reads after
    // the call.
    static inline DWORD acquireFlags;
    static inline bool acquireParamsNull;
    void acquireGives(ULONG_PTR handle, DWORD spec, BOOL mustFree = TRUE) {
        acquiredHandle = handle;
        acquiredSpec = spec;
        acquiredMustFree = mustFree;
        // The fake always succeeds and hands back the staged handle, spec and must-free flag; it
        // records the flags and whether a parameter block was passed, for
        // AcquisitionAsksOnlyToPreferCng.
        calls().CryptAcquireCertificatePrivateKey = [](PCCERT_CONTEXT, DWORD flags, void* params,
                                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* h, DWORD* spec,
                                                       BOOL* mustFree) -> BOOL {
            note("CryptAcquireCertificatePrivateKey");
            acquireFlags = flags;
            acquireParamsNull = params == nullptr;
            *h = acquiredHandle;
            *spec = acquiredSpec;
            *mustFree = acquiredMustFree;
            return TRUE;
        };
    }

    // With `CERT_NCRYPT_KEY_SPEC` the signer takes the CNG path; the installed free expects
    // exactly `kCngKey`. On failure the expectation is recorded and nullptr returned, so the
    // caller's next check stops the test.
    std::shared_ptr<winPrivateKey> cngSigner(x509::KeyType type = x509::KeyType::rsa) {
        acquireGives(kCngKey, CERT_NCRYPT_KEY_SPEC);
        calls().NCryptFreeObject = [](NCRYPT_HANDLE h) -> SECURITY_STATUS {
            note("NCryptFreeObject");
            EXPECT_EQ(h, kCngKey);
            return 0;
        };
        const auto pub = keyOfType(type);
        auto key = newWinPrivateKey(&kContext, &pub);
        EXPECT_TRUE(key.has_value());
        return key ? *key : nullptr;
    }

    // With `AT_SIGNATURE` the signer takes the CryptoAPI path; the provider must be released with
    // flags 0, and only through `Close`, as SignAfterCloseAndCloseTwice counts.
    std::shared_ptr<winPrivateKey> capiSigner() {
        acquireGives(kProv, AT_SIGNATURE);
        calls().CryptReleaseContext = [](HCRYPTPROV h, DWORD flags) -> BOOL {
            note("CryptReleaseContext");
            EXPECT_EQ(h, kProv);
            EXPECT_EQ(flags, 0u);
            return TRUE;
        };
        const auto pub = keyOfType(x509::KeyType::rsa);
        auto key = newWinPrivateKey(&kContext, &pub);
        EXPECT_TRUE(key.has_value());
        return key ? *key : nullptr;
    }

    // CNG signing: the sizing call reports `reported` bytes (0: the output's length) and the
    // signing call writes `cngOutput`. A non-zero status fails the call of that index (0 sizing,
    // 1 signing).
    static inline std::vector<uint8_t> cngOutput;
    static inline size_t cngReported;
    static inline SECURITY_STATUS cngFail[2];
    static inline std::u16string cngAlg;
    static inline DWORD cngFlags;
    void cngSigns(std::vector<uint8_t> output, SECURITY_STATUS failSizing = 0,
                  SECURITY_STATUS failSigning = 0, size_t reported = 0) {
        // A zero `reported` falls back to the output's length; RsaSignatureKeepsTheModulusLength
        // passes 256 while writing only 255 bytes to mimic a provider that reports one byte less
        // than it sized.
        cngReported = reported ? reported : output.size();
        cngOutput = std::move(output);
        cngFail[0] = failSizing;
        cngFail[1] = failSigning;
        // The sizing and signing calls are told apart only by a null signature buffer, so the
        // signer must make the sizing call first and then pass a buffer of the reported size.
        calls().NCryptSignHash = [](NCRYPT_KEY_HANDLE h, void* padding, BYTE* value, DWORD valueLen,
                                    BYTE* sig, DWORD sigLen, DWORD* result, DWORD flags) -> SECURITY_STATUS {
            const bool sizing = sig == nullptr;
            note(sizing ? "NCryptSignHash(size)" : "NCryptSignHash(sign)");
            EXPECT_EQ(h, kCngKey);
            EXPECT_NE(value, nullptr);
            // Every test here signs a 32-byte digest; the refused lengths never reach this fake.
            EXPECT_EQ(valueLen, 32u);
            cngFlags = flags;
            // For RSA the padding argument is read as PKCS #1 padding info and its algorithm id
            // kept; ECDSA passes none, recorded as "(none)".
            const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(padding);
            cngAlg = info ? std::u16string(reinterpret_cast<const char16_t*>(info->pszAlgId)) : u"(none)";
            if (sizing) {
                // The sizing call must not offer any buffer space.
                EXPECT_EQ(sigLen, 0u);
                if (cngFail[0]) return cngFail[0];
                *result = static_cast<DWORD>(cngReported);
                return 0;
            }
            if (cngFail[1]) return cngFail[1];
            // The signing buffer must be exactly the size the sizing call reported, even when
            // fewer bytes are then written into it.
            EXPECT_EQ(sigLen, cngReported);
            std::memcpy(sig, cngOutput.data(), cngOutput.size());
            *result = static_cast<DWORD>(cngOutput.size());
            return 0;
        };
    }

    // CryptoAPI signing. `capiFailAt` names the call that fails with `capiError` as the last error;
    // "wrong size" makes the hash object report a SHA-1 size.
    static inline std::string capiFailAt;
    static inline DWORD capiError;
    // The sizing call reports `reported` bytes (0: the output's length); the signing call writes
    // `capiOutput` and reports its length.
    static inline std::vector<uint8_t> capiOutput;
    static inline size_t capiReported;
    static inline std::vector<uint8_t> capiDigestSeen;
    void capiSigns(std::vector<uint8_t> output, std::string failAt = "", DWORD error = 0,
                   size_t reported = 0) {
        capiReported = reported ? reported : output.size();
        capiOutput = std::move(output);
        capiFailAt = std::move(failAt);
        capiError = error;
        // Hash creation must ask for SHA-256 with no key and no flags. A failing fake sets the
        // last error and returns FALSE in one comma expression, as a platform call would.
        calls().CryptCreateHash = [](HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags,
                                     HCRYPTHASH* h) -> BOOL {
            note("CryptCreateHash");
            EXPECT_EQ(prov, kProv);
            EXPECT_EQ(alg, static_cast<ALG_ID>(CALG_SHA_256));
            EXPECT_EQ(key, 0u);
            EXPECT_EQ(flags, 0u);
            if (capiFailAt == "CryptCreateHash") return fakeLastError = capiError, FALSE;
            *h = kHash;
            return TRUE;
        };
        // The signer asks the hash object for its size with a 4-byte buffer. Under "wrong size"
        // the fake answers 20 instead of 32, which the signer must reject as "invalid CryptoAPI
        // hash" before setting the digest.
        calls().CryptGetHashParam = [](HCRYPTHASH h, DWORD param, BYTE* data, DWORD* len,
                                       DWORD flags) -> BOOL {
            note("CryptGetHashParam");
            EXPECT_EQ(h, kHash);
            EXPECT_EQ(param, static_cast<DWORD>(HP_HASHSIZE));
            EXPECT_EQ(*len, 4u);
            EXPECT_EQ(flags, 0u);
            if (capiFailAt == "CryptGetHashParam") return fakeLastError = capiError, FALSE;
            const DWORD size = capiFailAt == "wrong size" ? 20 : 32;
            std::memcpy(data, &size, 4);
            return TRUE;
        };
        calls().CryptSetHashParam = [](HCRYPTHASH h, DWORD param, const BYTE* data, DWORD flags) -> BOOL {
            note("CryptSetHashParam");
            EXPECT_EQ(h, kHash);
            EXPECT_EQ(param, static_cast<DWORD>(HP_HASHVAL));
            EXPECT_EQ(flags, 0u);
            // The digest is recorded before the failure check, so the bytes handed over can be
            // compared even when this call is made to fail.
            capiDigestSeen.assign(data, data + 32);
            if (capiFailAt == "CryptSetHashParam") return fakeLastError = capiError, FALSE;
            return TRUE;
        };
        // `capiFailAt` set to "size" or "sign" fails only the first or only the second of the two
        // calls.
        calls().CryptSignHashA = [](HCRYPTHASH h, DWORD spec, LPCSTR description, DWORD flags, BYTE* sig,
                                    DWORD* len) -> BOOL {
            const bool sizing = sig == nullptr;
            note(sizing ? "CryptSignHashA(size)" : "CryptSignHashA(sign)");
            EXPECT_EQ(h, kHash);
            EXPECT_EQ(spec, static_cast<DWORD>(AT_SIGNATURE));
            EXPECT_EQ(description, nullptr);
            EXPECT_EQ(flags, 0u);
            if (capiFailAt == (sizing ? "size" : "sign")) return fakeLastError = capiError, FALSE;
            if (sizing) {
                *len = static_cast<DWORD>(capiReported);
                return TRUE;
            }
            // The second call must offer the length the sizing call reported.
            EXPECT_EQ(*len, capiReported);
            std::memcpy(sig, capiOutput.data(), capiOutput.size());
            *len = static_cast<DWORD>(capiOutput.size());
            return TRUE;
        };
        // CapiFailuresReleaseTheHashObject counts these calls: once a hash exists, every way out
        // of `Sign` must destroy it exactly once.
        calls().CryptDestroyHash = [](HCRYPTHASH h) -> BOOL {
            note("CryptDestroyHash");
            EXPECT_EQ(h, kHash);
            return TRUE;
        };
    }
};

// Byte i is 0xA0 + i, e.g. digest(3) is A0 A1 A2; from i = 96 the uint8_t cast wraps the values
// back to 0x00. It serves both as a digest and as fake signature bytes.
std::vector<uint8_t> digest(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(0xA0 + i);
    return d;
}

TEST_F(CertstoreSigner, AcquisitionAsksOnlyToPreferCng) {
    auto key = cngSigner();
    ASSERT_NE(key, nullptr);
    // The flags must be exactly this one value, with nothing else set, and no parameter block may
    // be passed.
    EXPECT_EQ(acquireFlags, 0x00020000u);
    EXPECT_TRUE(acquireParamsNull);
    // Closing frees the CNG key handle once through `NCryptFreeObject`.
    key->Close();
    EXPECT_EQ(countOf("NCryptFreeObject"), 1u);
}

TEST_F(CertstoreSigner, AcquisitionFailures) {
    const auto pub = keyOfType(x509::KeyType::rsa);
    useSystemTexts();

    // No public key: nothing is asked of the platform.
    auto nilKey = newWinPrivateKey(&kContext, nullptr);
    // The check for a null public key comes before any call, or the loud acquisition fake would
    // fail the test.
    ASSERT_FALSE(nilKey.has_value());
    EXPECT_EQ(nilKey.error()->text(), "nil public key");

    // A handle that the caller must not free is neither used nor released (the loud fakes would
    // report a release).
    acquireGives(kCngKey, CERT_NCRYPT_KEY_SPEC, FALSE);
    auto cached = newWinPrivateKey(&kContext, &pub);
    ASSERT_FALSE(cached.has_value());
    EXPECT_EQ(cached.error()->text(), "CryptAcquireCertificatePrivateKey set mustFree");
    // No platform status was involved, so `ErrorCode` must not find a code.
    EXPECT_FALSE(ErrorCode(cached.error()).found);

    // A failing acquisition: the error text appends the last error as formatted by
    // `FormatMessageA`, which is real here because of `useSystemTexts`.
    calls().CryptAcquireCertificatePrivateKey = [](PCCERT_CONTEXT, DWORD, void*,
                                                   HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*) -> BOOL {
        note("CryptAcquireCertificatePrivateKey");
        return FALSE;
    };
    fakeLastError = 0x80090016;
    auto missing = newWinPrivateKey(&kContext, &pub);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error()->text(),
              "failed to get private key for certificate: Error: 80090016 Keyset does not exist\r\n");
    EXPECT_EQ(ErrorCode(missing.error()).code, 0x80090016u);

    // With a zero last error the message carries no status suffix.
    fakeLastError = 0;
    auto silent = newWinPrivateKey(&kContext, &pub);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error()->text(), "failed to get private key for certificate");
}

TEST_F(CertstoreSigner, CngRsaSignsWithPkcs1PaddingNamingTheHash) {
    auto key = cngSigner();
    // 256 bytes equals the output length the sizing call reports, so no padding to the modulus
    // length is involved.
    const std::vector<uint8_t> sig = digest(256);
    cngSigns(sig);
    auto out = key->Sign(digest(32), Hash::SHA256);
    ASSERT_TRUE(out.has_value()) << out.error()->text();
    EXPECT_EQ(*out, sig);
    EXPECT_EQ(cngAlg, u"SHA256");
    // Flags 0x2 together with "SHA256" as the padding's algorithm id are what a CNG RSA signature
    // over a SHA-256 digest must carry.
    EXPECT_EQ(cngFlags, 0x2u);
    // Exactly one acquisition and the two signing calls; the key is never freed because it is not
    // closed.
    EXPECT_EQ(certfake::history(),
              "CryptAcquireCertificatePrivateKey, NCryptSignHash(size), NCryptSignHash(sign)");
}

// A cancelled PIN prompt on either call; the status is read back by ErrorCode.
TEST_F(CertstoreSigner, CngCancellationKeepsTheStatus) {
    // The expected texts print this status as a signed 32-bit value: 0x80090036 is 2148073526, and
    // 2148073526 − 2^32 = −2146893770.
    const auto cancelled = static_cast<SECURITY_STATUS>(0x80090036);
    struct Case {
        SECURITY_STATUS sizing, signing;
        const char* text;
    } cases[] = {
        {cancelled, 0, "failed to get signature length: SECURITY_STATUS -2146893770"},
        {0, cancelled, "failed to sign digest: SECURITY_STATUS -2146893770"},
    };
    // One key serves all cases; `cngSigns` reinstalls the signing fake with new failure statuses
    // each time.
    auto key = cngSigner();
    for (const auto& c : cases) {
        cngSigns(digest(256), c.sizing, c.signing);
        auto out = key->Sign(digest(32), Hash::SHA256);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error()->text(), c.text);
        const ErrorCodeResult code = ErrorCode(out.error());
        EXPECT_TRUE(code.found);
        EXPECT_EQ(code.code, 0x80090036u);
        // The source names the failure itself: the host reads a KeyFailure, not the status.
        const auto* attached = qa::findInChain<winStatusError>(out.error());
        ASSERT_NE(attached, nullptr);
        EXPECT_EQ(attached->WindowsStatus(), 0x80090036u);
        EXPECT_EQ(keyFailureOf(out.error()), KeyFailure::cancelled);
    }
    // The key stays usable after a failure.
    cngSigns(digest(256));
    EXPECT_TRUE(key->Sign(digest(32), Hash::SHA256).has_value());
}

// Digests of the wrong length and hashes the key cannot name fail before any platform call.
TEST_F(CertstoreSigner, RefusesBeforeCallingThePlatform) {
    // Both signers are made before the log size is taken, so their acquisitions are not counted as
    // platform calls of the cases.
    auto capi = capiSigner();
    auto cngRsa = cngSigner(x509::KeyType::rsa);
    struct Case {
        const char* what;
        std::shared_ptr<winPrivateKey> key;
        size_t length;
        Hash hash;
        qa::Error expected;  // null: compare the text
        const char* text;
    } cases[] = {
        {"CryptoAPI, 31-byte SHA-256", capi, 31, Hash::SHA256, nullptr, "bad digest for hash"},
        {"CNG, 31-byte SHA-256", cngRsa, 31, Hash::SHA256, nullptr, "bad digest for hash"},
        {"CryptoAPI, MD5", capi, 16, Hash::MD5, errUnsupportedHashAlgorithm, ""},
        {"CNG RSA, MD5", cngRsa, 16, Hash::MD5, errUnsupportedHashAlgorithm, ""},
        {"CNG RSA, SHA3-256", cngRsa, 32, Hash::SHA3_256, errUnsupportedHashAlgorithm, ""},
    };
    const size_t before = certfake::callLog().size();
    for (const auto& c : cases) {
        auto out = c.key->Sign(digest(c.length), c.hash);
        ASSERT_FALSE(out.has_value()) << c.what;
        if (c.expected)
            EXPECT_EQ(out.error(), c.expected) << c.what;
        else
            EXPECT_EQ(out.error()->text(), c.text) << c.what;
    }
    // No new entry in the log, and any call to an uninstalled fake would already have failed the
    // test.
    EXPECT_EQ(certfake::callLog().size(), before);
}

// An ECDSA key signs any hash of the right length: the hash only served the length check.
TEST_F(CertstoreSigner, CngEcdsaEncodesRAndSAsDer) {
    // The CNG raw ECDSA signature is r then s, each half of the output: here 64 bytes, so 32 for
    // each.
    auto key = cngSigner(x509::KeyType::ecdsa);
    // r with its top bit set gains a zero byte; s with a leading zero byte and a second byte
    // below 0x80 loses it.
    std::vector<uint8_t> raw(64);
    // r is 80 01 02 … 1F; its top bit is set, so as a DER INTEGER it needs a leading 00 to stay
    // positive.
    raw[0] = 0x80;
    for (size_t i = 1; i < 32; ++i) raw[i] = static_cast<uint8_t>(i);
    // s is 00 7F 22 … 3F; 0x7F has the top bit clear, so the leading 00 is redundant and must be
    // dropped.
    raw[32] = 0x00;
    raw[33] = 0x7F;
    for (size_t i = 34; i < 64; ++i) raw[i] = static_cast<uint8_t>(i);
    cngSigns(raw);

    // r becomes 02 21 00 plus 32 bytes (35 in all) and s becomes 02 1F plus 31 bytes (33), so the
    // SEQUENCE holds 35 + 33 = 68 = 0x44 bytes.
    std::vector<uint8_t> expected = {0x30, 0x44, 0x02, 0x21, 0x00};
    expected.insert(expected.end(), raw.begin(), raw.begin() + 32);
    expected.insert(expected.end(), {0x02, 0x1F});
    expected.insert(expected.end(), raw.begin() + 33, raw.end());

    // A 32-byte digest named as SHA3-256, which no RSA key of this signer could use.
    auto out = key->Sign(digest(32), Hash::SHA3_256);
    ASSERT_TRUE(out.has_value()) << out.error()->text();
    EXPECT_EQ(*out, expected);
    // ECDSA passes no padding info and no flags to CNG.
    EXPECT_EQ(cngAlg, u"(none)");
    EXPECT_EQ(cngFlags, 0u);

    // An odd-length output cannot be split into equal r and s halves.
    cngSigns(std::vector<uint8_t>(63, 1));
    auto odd = key->Sign(digest(32), Hash::SHA256);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error()->text(), "bad ecdsa signature from CNG");
}

// Case 1: r 00 00 shrinks to a single 00. Case 2: r 00 80 keeps its 00, since 80 alone would read
// as negative. Case 3: r FF gains a 00, and s 00 00 01 00 drops two leading zeros to 01 00.
TEST_F(CertstoreSigner, EcdsaIntegersAreMinimal) {
    struct Case {
        std::vector<uint8_t> r, s, der;
    } cases[] = {
        {{0x00, 0x00}, {0x01}, {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01}},
        {{0x00, 0x80}, {0x7F}, {0x30, 0x07, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x7F}},
        {{0xFF}, {0x00, 0x00, 0x01, 0x00}, {0x30, 0x08, 0x02, 0x02, 0x00, 0xFF, 0x02, 0x02, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        auto der = encodeEcdsaSignature(c.r, c.s);
        ASSERT_TRUE(der.has_value());
        EXPECT_EQ(*der, c.der);
    }
    // P-521 halves of 66 bytes make a SEQUENCE longer than 127 bytes: a two-byte length.
    auto big = encodeEcdsaSignature(std::vector<uint8_t>(66, 0x81), std::vector<uint8_t>(66, 0x01));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ((*big)[0], 0x30);
    EXPECT_EQ((*big)[1], 0x81);
    EXPECT_EQ((*big)[2], 2 + 67 + 2 + 66);
}

TEST_F(CertstoreSigner, CapiSignatureIsReversedToBigEndian) {
    auto key = capiSigner();
    // CryptoAPI writes the signature least significant byte first; the signer must return it
    // reversed.
    std::vector<uint8_t> littleEndian(256);
    for (size_t i = 0; i < littleEndian.size(); ++i) littleEndian[i] = static_cast<uint8_t>(i);
    capiSigns(littleEndian);

    auto out = key->Sign(digest(32), Hash::SHA256);
    ASSERT_TRUE(out.has_value()) << out.error()->text();
    ASSERT_EQ(out->size(), 256u);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ((*out)[i], littleEndian[255 - i]);
    // The digest reaches the hash object unchanged.
    EXPECT_EQ(capiDigestSeen, digest(32));
    // The order the CryptoAPI path must follow: create the hash, check its size, set the digest,
    // size the signature, sign, then destroy the hash.
    EXPECT_EQ(certfake::history(),
              "CryptAcquireCertificatePrivateKey, CryptCreateHash, CryptGetHashParam, CryptSetHashParam, "
              "CryptSignHashA(size), CryptSignHashA(sign), CryptDestroyHash");
}

// Each failing CryptoAPI call gives its own error; the hash object, once made, is destroyed on
// every way out, and the key stays usable.
TEST_F(CertstoreSigner, CapiFailuresReleaseTheHashObject) {
    // Real system texts make the expected messages contain the formatted statuses.
    useSystemTexts();
    struct Case {
        const char* failAt;
        DWORD error;
        const char* text;  // empty: errUnsupportedHashAlgorithm
        uint32_t code;
        size_t destroyed;
    } cases[] = {
        {"CryptCreateHash", 0x80090008, "", 0, 0},
        {"CryptCreateHash", 6, "failed to create hash: Error: 6 The handle is invalid.\r\n", 6, 0},
        {"CryptGetHashParam", 0x80090002, "failed to get hash size: Error: 80090002 Bad Hash.\r\n",
         0x80090002, 1},
        {"wrong size", 0, "invalid CryptoAPI hash", 0, 1},
        {"CryptSetHashParam", 0x80090002, "failed to set hash digest: Error: 80090002 Bad Hash.\r\n",
         0x80090002, 1},
        {"size", 0x80090016, "failed to get signature length: Error: 80090016 Keyset does not exist\r\n",
         0x80090016, 1},
        {"sign", 0x8010006E,
         "failed to sign digest: Error: 8010006E The action was cancelled by the user.\r\n", 0x8010006E, 1},
        {"sign", 0, "failed to sign digest", 0, 1},
    };
    auto key = capiSigner();
    for (const auto& c : cases) {
        // Clearing the log per case makes `countOf` count only this case's destroy calls.
        certfake::callLog().clear();
        capiSigns(std::vector<uint8_t>(256, 7), c.failAt, c.error);
        auto out = key->Sign(digest(32), Hash::SHA256);
        ASSERT_FALSE(out.has_value()) << c.failAt;
        // An empty text marks the cases that expect the `errUnsupportedHashAlgorithm` sentinel
        // itself.
        if (*c.text == 0) {
            EXPECT_EQ(out.error(), errUnsupportedHashAlgorithm) << c.failAt;
        } else {
            EXPECT_EQ(out.error()->text(), c.text) << c.failAt;
        }
        const ErrorCodeResult code = ErrorCode(out.error());
        // A code is found only when the failing call left a non-zero last error; the last case
        // fails signing with last error 0 and gets a bare message.
        EXPECT_EQ(code.found, c.code != 0) << c.failAt;
        EXPECT_EQ(code.code, c.code) << c.failAt;
        EXPECT_EQ(countOf("CryptDestroyHash"), c.destroyed) << c.failAt;
    }
    // After eight failures in a row the same key still signs.
    capiSigns(std::vector<uint8_t>(256, 7));
    EXPECT_TRUE(key->Sign(digest(32), Hash::SHA256).has_value());
}

// An RSA signature always has the modulus length, also when the provider leaves out the leading
// zero byte of the big-endian value (CNG) or the trailing zero byte of its reversed form
// (CryptoAPI) and reports one byte less than the sizing call.
TEST_F(CertstoreSigner, RsaSignatureKeepsTheModulusLength) {
    std::vector<uint8_t> bigEndian(256);
    // Byte 0 is zero, as the top byte of an RSA signature can be; a provider may then leave it
    // out.
    for (size_t i = 1; i < bigEndian.size(); ++i) bigEndian[i] = static_cast<uint8_t>(i);  // [0] is 0
    const std::vector<uint8_t> littleEndian(bigEndian.rbegin(), bigEndian.rend());
    // What a CNG provider writes when it drops the leading zero of the big-endian value: 255
    // bytes.
    const std::vector<uint8_t> cngShort(bigEndian.begin() + 1, bigEndian.end());
    // What a CryptoAPI provider writes when it drops the trailing zero of the reversed form: also
    // 255 bytes.
    const std::vector<uint8_t> capiShort(littleEndian.begin(), littleEndian.end() - 1);

    auto cng = cngSigner();
    for (const auto* written : std::initializer_list<const std::vector<uint8_t>*>{&bigEndian, &cngShort}) {
        // The sizing call says 256 in both iterations, and the signer must restore the missing
        // zero byte so the result equals `bigEndian` either way.
        cngSigns(*written, 0, 0, 256);
        auto out = cng->Sign(digest(32), Hash::SHA256);
        ASSERT_TRUE(out.has_value()) << out.error()->text();
        EXPECT_EQ(*out, bigEndian) << "CNG provider wrote " << written->size();
    }
    auto capi = capiSigner();
    for (const auto* written :
         std::initializer_list<const std::vector<uint8_t>*>{&littleEndian, &capiShort}) {
        capiSigns(*written, "", 0, 256);
        auto out = capi->Sign(digest(32), Hash::SHA256);
        ASSERT_TRUE(out.has_value()) << out.error()->text();
        EXPECT_EQ(*out, bigEndian) << "CryptoAPI provider wrote " << written->size();
    }
    // An ECDSA signature is not padded: r and s come from the halves of what was written.
    auto ec = cngSigner(x509::KeyType::ecdsa);
    // 62 bytes are written although 64 were reported: r and s are 31 bytes of 0x01 each, so the
    // DER is 2 + 2 × (2 + 31) = 68 bytes with no padding back to 64.
    cngSigns(std::vector<uint8_t>(62, 1), 0, 0, 64);
    auto out = ec->Sign(digest(32), Hash::SHA256);
    ASSERT_TRUE(out.has_value()) << out.error()->text();
    EXPECT_EQ(out->size(), 2u + 2 * (2 + 31));
}

TEST_F(CertstoreSigner, EmptySignatureFromProviderIsAnError) {
    auto cng = cngSigner();
    // With an empty output the sizing call also reports zero bytes, since a zero `reported` falls
    // back to the output's length.
    cngSigns({});
    auto out = cng->Sign(digest(32), Hash::SHA256);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error()->text(), "provider returned a signature of invalid length");
}

TEST_F(CertstoreSigner, SignAfterCloseAndCloseTwice) {
    auto cng = cngSigner();
    auto capi = capiSigner();
    // A second `Close` must not free the handle again, and `Sign` after `Close` must fail without
    // touching the platform, which the loud fakes would otherwise report.
    for (auto& key : {cng, capi}) {
        key->Close();
        key->Close();
        auto out = key->Sign(digest(32), Hash::SHA256);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error()->text(), "bad private key");
    }
    EXPECT_EQ(countOf("NCryptFreeObject"), 1u);
    EXPECT_EQ(countOf("CryptReleaseContext"), 1u);
}

}  // namespace
