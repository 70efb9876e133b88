// Certificates parsed once per process: the same bytes give the same record; bytes that share the
// digest's part (here the whole signature at the end) but differ elsewhere never get each other's
// record; what does not parse is not remembered; past the bound, everything is forgotten at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/certificados_fixtures.hpp"
#include "x509/certificate.hpp"
#include "x509/certificate_cache.hpp"

namespace {

using qa::Bytes;

class CertificateCache : public ::testing::Test {
protected:
    void SetUp() override { x509::cache_teste::clear(); }
    void TearDown() override { x509::cache_teste::clear(); }

    static Bytes issued(const std::string& cn) {
        certificados::Modelo m;
        m.sujeito = {{"CN", cn}};
        m.emissor = {{"CN", "AC Teste"}};  // the holder's name appears once, in the subject
        return certificados::emitir(m).der;
    }
};

TEST_F(CertificateCache, TheSameBytesGiveTheSameRecordOnce) {
    const Bytes der = issued("MARIA");
    auto first = x509::sharedCertificate(der);
    ASSERT_TRUE(first) << qa::errorText(first.error());
    EXPECT_EQ((*first)->subject.commonName(), "MARIA");
    EXPECT_EQ((*first)->der, der);
    // A copy of the bytes elsewhere in memory finds the same record.
    const Bytes copy = der;
    auto second = x509::sharedCertificate(copy);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(x509::cache_teste::size(), 1u);

    // Forgotten, the bytes are parsed anew into a record of their own.
    x509::cache_teste::clear();
    auto third = x509::sharedCertificate(der);
    ASSERT_TRUE(third);
    EXPECT_NE(first->get(), third->get());
    EXPECT_EQ((*third)->subject.commonName(), "MARIA");
}

TEST_F(CertificateCache, BytesWithTheSameEndAreNeverMixedUp) {
    // The same certificate with one letter of the holder's name changed: the same length and the same
    // signature bytes at the end, so the same digest, and still a certificate that parses.
    const Bytes maria = issued("MARIA");
    Bytes mario = maria;
    const std::string nome = "MARIA";
    auto at = std::search(mario.begin(), mario.end(), nome.begin(), nome.end());
    ASSERT_NE(at, mario.end());
    at[4] = 'O';
    ASSERT_TRUE(std::equal(maria.end() - 64, maria.end(), mario.end() - 64));

    auto a = x509::sharedCertificate(maria);
    auto o = x509::sharedCertificate(mario);
    ASSERT_TRUE(a);
    ASSERT_TRUE(o);
    EXPECT_NE(a->get(), o->get());
    EXPECT_EQ((*a)->subject.commonName(), "MARIA");
    EXPECT_EQ((*o)->subject.commonName(), "MARIO");
    EXPECT_EQ((*a)->der, maria);
    EXPECT_EQ((*o)->der, mario);
    // Each is found again as itself.
    EXPECT_EQ(x509::sharedCertificate(mario)->get(), o->get());
    EXPECT_EQ(x509::sharedCertificate(maria)->get(), a->get());
    EXPECT_EQ(x509::cache_teste::size(), 2u);
}

// As many certificates as are remembered, all told apart and found again (the table grows many
// times on the way); one more, and the older ones are forgotten at once.
TEST_F(CertificateCache, UpToTheBoundThenAllForgottenAtOnce) {
    constexpr size_t kBound = 4096;
    const Bytes base = issued("TITULAR AAA");
    const std::string nome = "AAA";
    const auto at = std::search(base.begin(), base.end(), nome.begin(), nome.end()) - base.begin();
    ASSERT_LT(static_cast<size_t>(at), base.size());
    // The n-th variant: the three letters written as n in base 26.
    const auto variant = [&](size_t n) {
        Bytes der = base;
        for (size_t k = 0; k < 3; ++k, n /= 26)
            der[static_cast<size_t>(at) + 2 - k] = static_cast<uint8_t>('A' + n % 26);
        return der;
    };
    std::vector<x509::CertificatePtr> records;
    for (size_t n = 0; n < kBound; ++n) {
        auto cert = x509::sharedCertificate(variant(n));
        ASSERT_TRUE(cert) << n;
        records.push_back(*cert);
    }
    EXPECT_EQ(x509::cache_teste::size(), kBound);
    for (size_t n = 0; n < kBound; ++n) {
        auto again = x509::sharedCertificate(variant(n));
        ASSERT_TRUE(again) << n;
        ASSERT_EQ(again->get(), records[n].get()) << n;
        ASSERT_EQ((*again)->der, variant(n)) << n;
    }

    auto past = x509::sharedCertificate(variant(kBound));
    ASSERT_TRUE(past);
    EXPECT_EQ(x509::cache_teste::size(), 1u);
    auto first = x509::sharedCertificate(variant(0));
    ASSERT_TRUE(first);
    EXPECT_NE(first->get(), records[0].get());
    EXPECT_EQ((*first)->der, variant(0));
    EXPECT_EQ(x509::sharedCertificate(variant(kBound))->get(), past->get());
}

TEST_F(CertificateCache, WhatDoesNotParseIsNotRemembered) {
    Bytes der = issued("BETO");
    der.push_back(0x00);  // a trailing byte
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(x509::sharedCertificate(der));
    EXPECT_FALSE(x509::sharedCertificate(Bytes{}));
    EXPECT_EQ(x509::cache_teste::size(), 0u);
}

}  // namespace
