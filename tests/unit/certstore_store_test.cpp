// The store and its identities over a faked call layer: the arguments of the platform calls, the
// end and failure of an enumeration, chains, references and the signer's lifetime.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certstore/windows/errors.hpp"
#include "certstore/windows/store.hpp"
#include "support/certificados_fixtures.hpp"
#include "support/certstore_fakes.hpp"

namespace {

using namespace certstore;
using certfake::countOf;
using certfake::note;

// Handle value that is never dereferenced. openFakeStore's open fake returns it, and the find and
// close fakes check that they get it back, so the store has to pass its own handle along.
const auto kStoreHandle = reinterpret_cast<HCERTSTORE>(0x5703E);
// The fake private-key acquisition hands out this value, and the NCryptFreeObject fake accepts
// only this value.
constexpr NCRYPT_KEY_HANDLE kCngKey = 0x7170;

// One certificate context over DER bytes of its own.
struct FakeCert {
    // der is moved in first, and only then does ctx point at der.data(). ctx holds a raw pointer
    // and length into der, so a test that replaces or resizes der must reset pbCertEncoded and
    // cbCertEncoded by hand, as the tests further down do.
    explicit FakeCert(qa::Bytes d) : der(std::move(d)) {
        ctx.dwCertEncodingType = X509_ASN_ENCODING;
        ctx.pbCertEncoded = der.data();
        ctx.cbCertEncoded = static_cast<DWORD>(der.size());
    }
    qa::Bytes der;
    // Value-initialised, so every field not set in the constructor is zero.
    CERT_CONTEXT ctx{};
};

// A chain context as CertFindChainInStore hands it out.
struct FakeChain {
    // Builds one simple chain whose elements point at the given contexts in the order given, leaf
    // first. rgpChain and rgpElement point into this object's own members, so the chain's
    // addresses are only good while the object stays where it was built. Tests change ctx.cChain
    // or simple.cElement afterwards to make malformed chains.
    explicit FakeChain(std::vector<const FakeCert*> certs) {
        // The elements are sized once before any address is taken; growing the vector inside the
        // loop could move them and leave elementPtrs pointing at old storage.
        elements.resize(certs.size());
        for (size_t i = 0; i < certs.size(); ++i) {
            elements[i].cbSize = sizeof(CERT_CHAIN_ELEMENT);
            elements[i].pCertContext = &certs[i]->ctx;
            elementPtrs.push_back(&elements[i]);
        }
        simple.cbSize = sizeof simple;
        simple.cElement = static_cast<DWORD>(elements.size());
        simple.rgpElement = elementPtrs.data();
        simplePtr = &simple;
        ctx.cbSize = sizeof ctx;
        // Always exactly one simple chain; BadChainsEndTheEnumeration sets this to 0 to make a
        // chain with none.
        ctx.cChain = 1;
        ctx.rgpChain = &simplePtr;
    }
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    CERT_CHAIN_CONTEXT ctx{};
};

// Issues a fixture certificate whose serial and subject CN both come from `serial`, so each serial
// gives different bytes; for example, certDer(3) has CN "Titular 3". `negative` sets the fixture's
// negative-serial flag.
qa::Bytes certDer(long serial, bool negative = false) {
    certificados::Modelo s;
    s.serie = serial;
    s.serieNegativa = negative;
    s.sujeito = {{"CN", "Titular " + std::to_string(serial)}};
    return certificados::emitir(s).der;
}

// Every test starts with a fake last-error value, an empty reference map, and duplicate/free fakes
// that count references per context address, so each test can check that every reference it took
// was released.
class CertstoreStore : public certfake::LoudCalls {
protected:
    CertstoreStore() {
        // From here on the tests read and set the last-error value through fakeLastError.
        useFakeLastError();
        // refs() is a function-local static that lives across tests, so it is emptied here to keep
        // one test's counts out of the next.
        refs().clear();
        calls().CertDuplicateCertificateContext = [](PCCERT_CONTEXT c) {
            note("CertDuplicateCertificateContext");
            // The duplicate returns its own argument, so the counts are keyed by the address of
            // the original context.
            ++refs()[c];
            return c;
        };
        calls().CertFreeCertificateContext = [](PCCERT_CONTEXT c) -> BOOL {
            note("CertFreeCertificateContext");
            // A free with no matching duplicate fails the test at the point where it happens.
            EXPECT_GT(refs()[c], 0) << "a reference released that was never taken";
            --refs()[c];
            return TRUE;
        };
    }

    // References taken and not yet released, by context.
    static std::map<PCCERT_CONTEXT, int>& refs() {
        // Static storage, so the fakes, which capture nothing, can still reach the map.
        static std::map<PCCERT_CONTEXT, int> r;
        return r;
    }
    // Sums the counts over all contexts. A result of 0 means each duplicate was matched by a free.
    static int heldReferences() {
        int n = 0;
        for (auto& [ctx, count] : refs()) n += count;
        return n;
    }

    // Installs open and close fakes, then opens. If Open fails, the failed expectation is recorded
    // and null is returned.
    std::shared_ptr<Store> openFakeStore() {
        calls().CertOpenStore = [](LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
            note("CertOpenStore");
            return kStoreHandle;
        };
        // Closing must hand back the handle that the open fake returned, with flags 0.
        calls().CertCloseStore = [](HCERTSTORE h, DWORD flags) -> BOOL {
            note("CertCloseStore");
            EXPECT_EQ(h, kStoreHandle);
            EXPECT_EQ(flags, 0u);
            return TRUE;
        };
        auto store = Open();
        EXPECT_TRUE(store.has_value());
        return store ? *store : nullptr;
    }

    // The find calls return these chains in order, then null with `endError` as the last error.
    static inline std::vector<const CERT_CHAIN_CONTEXT*> script;
    // Last-error value set once the script runs out. 0 and 0x80092004 end the list normally; any
    // other value makes Identities fail.
    static inline DWORD endError;
    // Counts every find call, including the calls made after the script has run out.
    static inline size_t findCalls;
    // The prev argument of each find call, in order. For two scripted chains it should read
    // {nullptr, first, second}.
    static inline std::vector<const CERT_CHAIN_CONTEXT*> prevSeen;
    // ANDed over all calls, so a single call with unexpected arguments leaves it false.
    static inline bool paramsAsExpected;
    // Resets every piece of scripted state, so it can be called again on the same store to start a
    // fresh enumeration.
    void enumerationGives(std::vector<const CERT_CHAIN_CONTEXT*> chains, DWORD error) {
        script = std::move(chains);
        endError = error;
        findCalls = 0;
        prevSeen.clear();
        paramsAsExpected = true;
        calls().CertFindChainInStore = [](HCERTSTORE h, DWORD encoding, DWORD flags, DWORD type,
                                          const void* para,
                                          PCCERT_CHAIN_CONTEXT prev) -> PCCERT_CHAIN_CONTEXT {
            note("CertFindChainInStore");
            // Fails unless the code under test set the last-error value to 0 right before this
            // call.
            EXPECT_EQ(fakeLastError, 0u) << "the last-error value is cleared before each find";
            const auto* p = static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA*>(para);
            // Each argument and each field of the parameter block is compared with a fixed value;
            // all the pointer fields must be null and the issuer count zero.
            paramsAsExpected = paramsAsExpected && h == kStoreHandle && encoding == 1 && flags == 0x8004 &&
                               type == 1 && p->cbSize == 56 && !p->pszUsageIdentifier && p->dwKeySpec == 0 &&
                               p->dwAcquirePrivateKeyFlags == 0 && p->cIssuer == 0 && !p->rgIssuer &&
                               !p->pfnFindCallback && !p->pvFindArg;
            prevSeen.push_back(prev);
            // While chains remain, the next one is returned and the last-error value is left
            // alone; after that, each call sets endError and returns null.
            if (findCalls < script.size()) return script[findCalls++];
            ++findCalls;
            fakeLastError = endError;
            return nullptr;
        };
    }
};

TEST_F(CertstoreStore, OpensTheCurrentUsersPersonalStore) {
    // Open must ask for the current user's "MY" store with exactly these arguments.
    calls().CertOpenStore = [](LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags,
                               const void* para) {
        note("CertOpenStore");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(provider), 10u);
        EXPECT_EQ(encoding, 0u);
        EXPECT_EQ(prov, 0u);
        EXPECT_EQ(flags, 0x00010000u);
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(para)), u"MY");
        return kStoreHandle;
    };
    calls().CertCloseStore = [](HCERTSTORE h, DWORD flags) -> BOOL {
        note("CertCloseStore");
        EXPECT_EQ(h, kStoreHandle);
        EXPECT_EQ(flags, 0u);
        return TRUE;
    };
    auto store = Open();
    ASSERT_TRUE(store.has_value());
    (*store)->Close();
    (*store)->Close();
    // Only one close reaches the platform although Close ran twice, so the second Close does
    // nothing.
    EXPECT_EQ(certfake::history(), "CertOpenStore, CertCloseStore");
    // Once closed, the store refuses to enumerate and reports that in the error text.
    auto closed = (*store)->Identities();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error()->text(), "store is closed");
}

TEST_F(CertstoreStore, OpenFailure) {
    // In this test, error texts carry the system message for the code, as the expected strings
    // show.
    useSystemTexts();
    calls().CertOpenStore = [](LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) -> HCERTSTORE {
        note("CertOpenStore");
        return nullptr;
    };
    // A failed open with last error 5 gives the prefix followed by the code and its message, and
    // ErrorCode yields 5.
    fakeLastError = 5;
    auto denied = Open();
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error()->text(), "failed to open system cert store: Error: 5 Access is denied.\r\n");
    EXPECT_EQ(ErrorCode(denied.error()).code, 5u);

    // With last error 0 there is nothing to report, so the text is the bare prefix and ErrorCode
    // finds no code.
    fakeLastError = 0;
    auto silent = Open();
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error()->text(), "failed to open system cert store");
    EXPECT_FALSE(ErrorCode(silent.error()).found);
}

// The list ends at a null chain whether the last-error value is then 0 or CRYPT_E_NOT_FOUND;
// each find passes the previous chain context back.
TEST_F(CertstoreStore, EnumerationEndsNormally) {
    // The first chain is leaf a issued by ca; the second is b alone.
    const FakeCert a(certDer(1)), ca(certDer(2)), b(certDer(3));
    const FakeChain first({&a, &ca}), second({&b});
    // The same checks run once for each normal end value, each round on a fresh store.
    for (DWORD end : {DWORD{0}, DWORD{0x80092004}}) {
        auto store = openFakeStore();
        enumerationGives({&first.ctx, &second.ctx}, end);
        // The log is cleared after opening, so the counts below cover only the enumeration: three
        // SetLastError calls, one before each of the three finds (two chains and the final null).
        certfake::callLog().clear();
        auto ids = store->Identities();
        ASSERT_TRUE(ids.has_value()) << ids.error()->text();
        ASSERT_EQ(ids->size(), 2u);
        EXPECT_TRUE(paramsAsExpected);
        EXPECT_EQ(prevSeen, (std::vector<const CERT_CHAIN_CONTEXT*>{nullptr, &first.ctx, &second.ctx}));
        EXPECT_EQ(countOf("SetLastError"), 3u);
        // Each identity holds its own reference on each of its contexts.
        EXPECT_EQ(refs()[&a.ctx], 1);
        EXPECT_EQ(refs()[&ca.ctx], 1);
        EXPECT_EQ(refs()[&b.ctx], 1);

        // The chain gives the DER bytes in element order, leaf first.
        auto chain = (*ids)[0]->CertificateChain();
        ASSERT_TRUE(chain.has_value());
        ASSERT_EQ(chain->size(), 2u);
        EXPECT_EQ((*chain)[0]->der, a.der);
        EXPECT_EQ((*chain)[1]->der, ca.der);
        auto single = (*ids)[1]->CertificateChain();
        ASSERT_TRUE(single.has_value());
        ASSERT_EQ(single->size(), 1u);
        EXPECT_EQ((*single)[0]->der, b.der);
        auto cert = (*ids)[1]->Certificate();
        ASSERT_TRUE(cert.has_value());
        EXPECT_EQ((*cert)->der, b.der);

        // Closing every identity must bring the reference total back to 0.
        for (auto& id : *ids) id->Close();
        EXPECT_EQ(heldReferences(), 0);
    }
}

// Issuers recur from chain to chain; each chain still gives the bytes of its own contexts: two
// issuers apart, an issuer also met as a leaf, an issuer context of its own over the same bytes,
// one that does not parse, and after the enumeration, another context at the same address.
TEST_F(CertstoreStore, IssuersMetAgainGiveTheirOwnBytes) {
    // ca1 is kept non-const so its bytes can be swapped at the end of the test.
    const FakeCert a(certDer(1)), b(certDer(2)), c(certDer(3)), d(certDer(4));
    FakeCert ca1(certDer(10));
    const FakeCert ca2(certDer(11)), ca1Again(ca1.der);
    FakeCert bad(certDer(12));
    // Changing the first byte makes these bytes fail to parse, as the later "certificate parsing
    // failed" checks expect.
    bad.der[0] = 0x31;
    // ca1 issues the first, third and fourth chains; ca2 is an issuer in the second chain and a
    // leaf in the fourth; ca1Again is a separate context with ca1's bytes; bad is the issuer in
    // the last two chains.
    const FakeChain first({&a, &ca1}), second({&b, &ca2}), third({&c, &ca1}), fourth({&ca2, &ca1}),
        fifth({&d, &ca1Again}), sixth({&a, &bad}), seventh({&b, &bad});
    // Expected contents of the first five chains. The sixth and seventh are checked for errors
    // further down.
    const std::vector<std::vector<const FakeCert*>> expected = {
        {&a, &ca1}, {&b, &ca2}, {&c, &ca1}, {&ca2, &ca1}, {&d, &ca1Again}};
    auto store = openFakeStore();
    enumerationGives({&first.ctx, &second.ctx, &third.ctx, &fourth.ctx, &fifth.ctx, &sixth.ctx, &seventh.ctx},
                     0);
    auto ids = store->Identities();
    ASSERT_TRUE(ids.has_value()) << ids.error()->text();
    // Unparsable issuers do not stop the enumeration: all seven identities are made, and the error
    // shows up only when CertificateChain is called.
    ASSERT_EQ(ids->size(), 7u);
    for (size_t i = 0; i < expected.size(); ++i) {
        auto chain = (*ids)[i]->CertificateChain();
        ASSERT_TRUE(chain.has_value()) << i << ": " << chain.error()->text();
        ASSERT_EQ(chain->size(), expected[i].size()) << i;
        for (size_t j = 0; j < chain->size(); ++j)
            EXPECT_EQ((*chain)[j]->der, expected[i][j]->der) << i << "," << j;
    }
    // Indexes 5 and 6 are the sixth and seventh chains, both ending in `bad`.
    for (size_t i : {5u, 6u}) {
        auto chain = (*ids)[i]->CertificateChain();
        ASSERT_FALSE(chain.has_value()) << i;
        EXPECT_EQ(chain.error()->text().rfind("certificate parsing failed: ", 0), 0u)
            << chain.error()->text();
    }
    for (auto& id : *ids) id->Close();
    EXPECT_EQ(heldReferences(), 0);

    // Released, the issuer's context may come back at the same address over other bytes: a new
    // enumeration reads them afresh.
    ca1.der = certDer(20);
    // ctx still points into the old buffer, so the pointer and length are set to the new bytes by
    // hand.
    ca1.ctx.pbCertEncoded = ca1.der.data();
    ca1.ctx.cbCertEncoded = static_cast<DWORD>(ca1.der.size());
    // A second enumeration on the same store, with two chains that both end at ca1's context, now
    // over new bytes.
    enumerationGives({&first.ctx, &third.ctx}, 0);
    auto again = store->Identities();
    ASSERT_TRUE(again.has_value()) << again.error()->text();
    ASSERT_EQ(again->size(), 2u);
    for (auto& id : *again) {
        auto chain = id->CertificateChain();
        ASSERT_TRUE(chain.has_value()) << chain.error()->text();
        ASSERT_EQ(chain->size(), 2u);
        // The issuer must give the new bytes, so nothing read by this address during the first
        // enumeration may be served again.
        EXPECT_EQ((*chain)[1]->der, ca1.der);
        id->Close();
    }
    EXPECT_EQ(heldReferences(), 0);
}

TEST_F(CertstoreStore, EmptyStoreGivesEmptyList) {
    // An empty script makes the first find return null; with either end value the result is an
    // empty list, not an error.
    for (DWORD end : {DWORD{0}, DWORD{0x80092004}}) {
        auto store = openFakeStore();
        enumerationGives({}, end);
        auto ids = store->Identities();
        ASSERT_TRUE(ids.has_value());
        EXPECT_TRUE(ids->empty());
    }
}

// A failure halfway closes the identities already made, in order, and gives no list.
TEST_F(CertstoreStore, EnumerationFailingHalfwayClosesWhatItMade) {
    useSystemTexts();
    const FakeCert a(certDer(1)), b(certDer(2));
    const FakeChain first({&a}), second({&b});
    auto store = openFakeStore();
    // 0x80090016 is not a normal end value, so the null from the third find turns into a failure.
    enumerationGives({&first.ctx, &second.ctx}, 0x80090016);
    certfake::callLog().clear();
    auto ids = store->Identities();
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error()->text(),
              "failed to iterate certs in store: Error: 80090016 Keyset does not exist\r\n");
    EXPECT_EQ(ErrorCode(ids.error()).code, 0x80090016u);
    EXPECT_EQ(heldReferences(), 0);
    // Each find is preceded by SetLastError, and each chain found takes one reference. After the
    // failing find, both references are released before the error is returned.
    EXPECT_EQ(certfake::history(),
              "SetLastError, CertFindChainInStore, CertDuplicateCertificateContext, "
              "SetLastError, CertFindChainInStore, CertDuplicateCertificateContext, "
              "SetLastError, CertFindChainInStore, CertFreeCertificateContext, CertFreeCertificateContext");
    // The store stays open and usable.
    enumerationGives({&first.ctx}, 0);
    // The store is not closed by the failed enumeration and enumerates again from a fresh script.
    auto again = store->Identities();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), 1u);
}

// Three malformed shapes: no simple chain, a simple chain with no elements, and an element count
// far larger than the one element actually stored.
TEST_F(CertstoreStore, BadChainsEndTheEnumeration) {
    const FakeCert a(certDer(1)), b(certDer(2));
    const FakeChain good({&a});
    FakeChain noSimpleChain({&b});
    noSimpleChain.ctx.cChain = 0;
    FakeChain noElement({&b});
    noElement.simple.cElement = 0;
    FakeChain tooLong({&b});
    // (1 << 28) + 1 = 268435457 elements claimed, while the array holds one.
    tooLong.simple.cElement = (DWORD{1} << 28) + 1;

    // Static so the fake, which captures nothing, can record into it; it is cleared in each round.
    static std::vector<PCCERT_CHAIN_CONTEXT> freed;
    calls().CertFreeCertificateChain = [](PCCERT_CHAIN_CONTEXT c) {
        note("CertFreeCertificateChain");
        freed.push_back(c);
    };
    // The bad chain always comes after a good one, so the identity already made from `good` must
    // also be released when the enumeration fails.
    for (const FakeChain* bad : {&noSimpleChain, &noElement, &tooLong}) {
        freed.clear();
        auto store = openFakeStore();
        enumerationGives({&good.ctx, &bad->ctx}, 0);
        auto ids = store->Identities();
        ASSERT_FALSE(ids.has_value());
        // The error is "bad chain" and carries no code.
        EXPECT_EQ(ids.error()->text(), "bad chain");
        EXPECT_FALSE(ErrorCode(ids.error()).found);
        EXPECT_EQ(heldReferences(), 0);
        // The chain context in hand is released rather than left behind.
        EXPECT_EQ(freed, std::vector<PCCERT_CHAIN_CONTEXT>{&bad->ctx});
    }
}

// The key is acquired once and kept; a failed acquisition stores nothing, so the next call tries
// again.
TEST_F(CertstoreStore, SignerIsAcquiredOnceAndRetriedAfterFailure) {
    useSystemTexts();
    const FakeCert a(certDer(1));
    const FakeChain chain({&a});
    auto store = openFakeStore();
    enumerationGives({&chain.ctx}, 0);
    auto ids = store->Identities();
    ASSERT_TRUE(ids.has_value());
    auto id = (*ids)[0];

    // Static for the fake's sake and reset here, because a function-local static keeps its value
    // across runs.
    static int attempts;
    attempts = 0;
    calls().CryptAcquireCertificatePrivateKey = [](PCCERT_CONTEXT ctx, DWORD, void*,
                                                   HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* h, DWORD* spec,
                                                   BOOL* mustFree) -> BOOL {
        note("CryptAcquireCertificatePrivateKey");
        EXPECT_NE(ctx, nullptr);
        // The first attempt fails with a smart-card error code; later attempts succeed with
        // kCngKey as a key the caller must free.
        if (++attempts == 1) {
            fakeLastError = 0x8010000C;  // no smart card in the reader
            return FALSE;
        }
        *h = kCngKey;
        *spec = CERT_NCRYPT_KEY_SPEC;
        *mustFree = TRUE;
        return TRUE;
    };
    calls().NCryptFreeObject = [](NCRYPT_HANDLE h) -> SECURITY_STATUS {
        note("NCryptFreeObject");
        EXPECT_EQ(h, kCngKey);
        return 0;
    };

    // The error wraps the acquisition error in two prefixes and keeps its code.
    auto failed = id->Signer();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(
        failed.error()->text(),
        "failed to load identity private key: failed to get private key for certificate: Error: 8010000C The "
        "operation requires a Smart Card, but no Smart Card is currently in the device.\r\n");
    EXPECT_EQ(ErrorCode(failed.error()).code, 0x8010000Cu);

    // Only one more acquisition follows the failure (attempts reaches 2), and both calls return
    // the same signer object.
    auto first = id->Signer();
    auto second = id->Signer();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(attempts, 2);

    // Close releases the signer first, then the certificate references; the signer held
    // elsewhere is closed with it.
    certfake::callLog().clear();
    // Two Closes, but the history shows one key free followed by one certificate free, so the
    // second Close does nothing.
    id->Close();
    id->Close();
    EXPECT_EQ(certfake::history(), "NCryptFreeObject, CertFreeCertificateContext");
    // The signer object fetched earlier is still around, but after Close its Sign fails with "bad
    // private key".
    auto afterClose = (*first)->Sign(std::vector<uint8_t>(32), Hash::SHA256);
    ASSERT_FALSE(afterClose.has_value());
    EXPECT_EQ(afterClose.error()->text(), "bad private key");
    // The certificate can no longer be read after Close, and no reference is left over.
    auto cert = id->Certificate();
    ASSERT_FALSE(cert.has_value());
    EXPECT_EQ(heldReferences(), 0);
}

TEST_F(CertstoreStore, UnparsableCertificates) {
    FakeCert a(certDer(1));
    const FakeCert ca(certDer(2));
    const qa::Bytes good = a.der;
    // The last byte is dropped and the length updated, so the context presents truncated bytes.
    a.der.resize(a.der.size() - 1);  // truncated
    a.ctx.cbCertEncoded = static_cast<DWORD>(a.der.size());
    FakeCert badIssuer(certDer(3));
    badIssuer.der[0] = 0x31;
    // In chain the leaf `a` is unreadable; in chain2 the leaf `ca` is fine and the issuer
    // badIssuer is not.
    const FakeChain chain({&a, &ca}), chain2({&ca, &badIssuer});
    auto store = openFakeStore();
    enumerationGives({&chain.ctx, &chain2.ctx}, 0);
    auto ids = store->Identities();
    ASSERT_TRUE(ids.has_value());

    auto cert = (*ids)[0]->Certificate();
    ASSERT_FALSE(cert.has_value());
    EXPECT_EQ(cert.error()->text().rfind("certificate parsing failed: ", 0), 0u) << cert.error()->text();
    // Signer reads the certificate first, so the parse error comes back under an extra prefix and
    // with no error code.
    auto signer = (*ids)[0]->Signer();
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(
        signer.error()->text().rfind("failed to get identity certificate: certificate parsing failed: ", 0),
        0u)
        << signer.error()->text();
    EXPECT_FALSE(ErrorCode(signer.error()).found);

    // A chain with one unreadable element gives no list at all.
    EXPECT_TRUE((*ids)[1]->Certificate().has_value());
    auto chainOfTwo = (*ids)[1]->CertificateChain();
    ASSERT_FALSE(chainOfTwo.has_value());
    EXPECT_EQ(chainOfTwo.error()->text().rfind("certificate parsing failed: ", 0), 0u);
}

TEST_F(CertstoreStore, NegativeSerialNumberIsAnIdentityLikeAnyOther) {
    // Serial 0x1234 with the fixture's negative flag set; the parsed certificate reports
    // serialNegative.
    const FakeCert a(certDer(0x1234, true));
    const FakeChain chain({&a});
    auto store = openFakeStore();
    enumerationGives({&chain.ctx}, 0);
    auto ids = store->Identities();
    ASSERT_TRUE(ids.has_value());
    auto cert = (*ids)[0]->Certificate();
    ASSERT_TRUE(cert.has_value()) << cert.error()->text();
    EXPECT_TRUE((*cert)->serialNegative);
}

// The provider's name comes from the key-provider-information property; every failure to read
// it gives the empty text.
TEST_F(CertstoreStore, ProviderName) {
    const FakeCert a(certDer(1));
    const FakeChain chain({&a});
    auto store = openFakeStore();
    enumerationGives({&chain.ctx}, 0);
    auto ids = store->Identities();
    ASSERT_TRUE(ids.has_value());
    // Identities from the store also implement ProviderNamer; the cast checks that this one does.
    auto* namer = dynamic_cast<ProviderNamer*>((*ids)[0].get());
    ASSERT_NE(namer, nullptr);

    // Statics that drive the capture-free property fake; each case below sets them before reading.
    static std::u16string name;
    static bool nullName;
    static int failCall;  // 1: sizing, 2: reading; 3: size 0
    calls().CertGetCertificateContextProperty = [](PCCERT_CONTEXT, DWORD id, void* data,
                                                   DWORD* size) -> BOOL {
        note("CertGetCertificateContextProperty");
        // Only this one property id may be requested.
        EXPECT_EQ(id, 2u);
        // Struct size plus the name in 2-byte code units with its terminator; for name "x" that is
        // sizeof(CRYPT_KEY_PROV_INFO) + 4.
        const DWORD needed = static_cast<DWORD>(sizeof(CRYPT_KEY_PROV_INFO) + (name.size() + 1) * 2);
        // A null buffer marks the sizing call. Case 3 reports a size of 0 there.
        if (!data) {
            if (failCall == 1) return FALSE;
            *size = failCall == 3 ? 0 : needed;
            return TRUE;
        }
        if (failCall == 2) return FALSE;
        // The reading call must pass back exactly the size reported by the sizing call.
        EXPECT_EQ(*size, needed);
        auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(data);
        std::memset(info, 0, sizeof *info);
        // The name text is placed right after the struct in the same buffer, and pwszProvName
        // points at it unless nullName is set.
        auto* text = reinterpret_cast<char16_t*>(info + 1);
        std::memcpy(text, name.c_str(), (name.size() + 1) * 2);
        info->pwszProvName = nullName ? nullptr : reinterpret_cast<decltype(info->pwszProvName)>(text);
        return TRUE;
    };

    // Each row gives the stored name, the step that fails, whether the name pointer is null, and
    // the expected text. A 1500-character name comes back cut to 1024 characters.
    struct Case {
        std::u16string stored;
        int fail;
        bool nullPointer;
        std::string expected;
    } cases[] = {
        {u"Microsoft Smart Card Key Storage Provider", 0, false, "Microsoft Smart Card Key Storage Provider"},
        {u"Provedor do Cart\u00E3o", 0, false, "Provedor do Cart\u00E3o"},
        {std::u16string(1500, u'p'), 0, false, std::string(1024, 'p')},
        {u"x", 0, true, ""},
        {u"x", 1, false, ""},
        {u"x", 2, false, ""},
        {u"x", 3, false, ""},
    };
    // The statics are reset before each read, so the cases do not depend on one another.
    for (const auto& c : cases) {
        name = c.stored;
        failCall = c.fail;
        nullName = c.nullPointer;
        EXPECT_EQ(namer->ProviderName(), c.expected);
    }
    (*ids)[0]->Close();
    // After Close, ProviderName returns the empty text without a single platform call; the log
    // size stays the same.
    const size_t before = certfake::callLog().size();
    EXPECT_EQ(namer->ProviderName(), "");
    EXPECT_EQ(certfake::callLog().size(), before);
}

}  // namespace
