// Error values of the certificate-access component and the UTF-16 conversions.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <memory>
#include <string>

#include "certstore/windows/errors.hpp"
#include "support/certstore_fakes.hpp"

namespace {

using namespace certstore;
using certfake::note;

class CertstoreErrors : public certfake::LoudCalls {};

// The system text goes in whole, line break included, and its buffer goes back with LocalFree
// exactly once; a code without a text reads "Error %X".
TEST_F(CertstoreErrors, ErrCodeTextUsesSystemMessage) {
    static DWORD seenFlags, seenLang, seenSize;
    static bool nullSourceAndArgs;
    calls().FormatMessageA = [](DWORD flags, LPCVOID source, DWORD id, DWORD lang, LPSTR buffer, DWORD size,
                                va_list* args) {
        note("FormatMessageA");
        seenFlags = flags;
        seenLang = lang;
        seenSize = size;
        nullSourceAndArgs = source == nullptr && args == nullptr;
        return platformCalls().FormatMessageA(flags, source, id, lang, buffer, size, args);
    };
    calls().LocalFree = [](HLOCAL p) {
        note("LocalFree");
        return platformCalls().LocalFree(p);
    };

    EXPECT_EQ(errCode(0x80092004).text(), "Error: 80092004 Cannot find object or property.\r\n");
    EXPECT_EQ(seenFlags, 0x1300u);
    EXPECT_EQ(seenLang, 0x400u);
    EXPECT_EQ(seenSize, 0u);
    EXPECT_TRUE(nullSourceAndArgs);
    EXPECT_EQ(certfake::countOf("LocalFree"), 1u);

    EXPECT_EQ(errCode(0x1234ABCD).text(), "Error 1234ABCD");
    EXPECT_EQ(errCode(5).text(), "Error: 5 Access is denied.\r\n");
    EXPECT_EQ(certfake::countOf("LocalFree"), 2u);
}

TEST_F(CertstoreErrors, SecurityStatusTextIsSignedDecimal) {
    EXPECT_EQ(checkStatus(static_cast<int32_t>(0x80090036))->text(), "SECURITY_STATUS -2146893770");
    EXPECT_EQ(checkStatus(static_cast<int32_t>(0x80090016))->text(), "SECURITY_STATUS -2146893802");
    EXPECT_EQ(checkStatus(0), nullptr);
    EXPECT_EQ(qa::wrapError("failed to sign digest", checkStatus(static_cast<int32_t>(0x80090036)))->text(),
              "failed to sign digest: SECURITY_STATUS -2146893770");
    // Held sign-extended, as the 64-bit value that the status becomes.
    auto held =
        std::dynamic_pointer_cast<const securityStatus>(checkStatus(static_cast<int32_t>(0x80090036)));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->value, 0xFFFFFFFF80090036ull);
}

TEST_F(CertstoreErrors, ErrorCodeReadsOnlyTheInnermostCause) {
    const qa::Error cancelled = std::make_shared<securityStatus>(0xFFFFFFFF80090036ull);
    const qa::Error notFound = std::make_shared<errCode>(0x80092004);
    struct Case {
        const char* what;
        qa::Error error;
        uint32_t code;
        bool found;
    } cases[] = {
        {"wrapped status", qa::wrapError("failed to sign digest", cancelled), 0x80090036, true},
        {"code under three wrappings", qa::wrapError("a", qa::wrapError("b", qa::wrapError("c", notFound))),
         0x80092004, true},
        {"bare code", notFound, 0x80092004, true},
        {"plain error", qa::plainError("bad chain"), 0, false},
        {"wrapped parser error", qa::wrapError("certificate parsing failed", qa::plainError("truncated")), 0,
         false},
        // A status only outside the innermost error does not count.
        {"status above a plain cause", qa::wrapError("x", qa::plainError("y")), 0, false},
        {"no error", nullptr, 0, false},
    };
    for (const auto& c : cases) {
        const ErrorCodeResult r = ErrorCode(c.error);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.found, c.found) << c.what;
    }
}

TEST_F(CertstoreErrors, CheckErrorAndLastErrorReadTheLastErrorValue) {
    useFakeLastError();
    useSystemTexts();

    fakeLastError = 0;
    EXPECT_EQ(checkError("failed to open system cert store"), nullptr);
    const qa::Error plain = lastError("failed to open system cert store");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->text(), "failed to open system cert store");
    EXPECT_FALSE(ErrorCode(plain).found);

    fakeLastError = 0x80092004;
    const qa::Error wrapped = checkError("failed to iterate certs in store");
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->text(),
              "failed to iterate certs in store: Error: 80092004 Cannot find object or property.\r\n");
    EXPECT_EQ(lastError("x")->text(), "x: Error: 80092004 Cannot find object or property.\r\n");
    EXPECT_TRUE(hasCode(wrapped, 0x80092004));
}

TEST_F(CertstoreErrors, StringToUtf16) {
    struct Case {
        std::string text;
        std::u16string units;
    } cases[] = {
        {"MY", u"MY"},
        {"", u""},
        {"ação", u"ação"},
        {"\xF0\x9F\x94\x91", u"\U0001F511"},  // a surrogate pair
        {"a\xFF"
         "b\xC3",
         u"a\uFFFD"
         "b\uFFFD"},  // invalid bytes
    };
    for (const auto& c : cases) {
        auto wide = stringToUTF16(c.text);
        ASSERT_TRUE(wide.has_value()) << c.text;
        const char16_t* p = wide->get();
        EXPECT_EQ(std::u16string(p), c.units) << c.text;
        EXPECT_EQ(p[c.units.size()], 0) << c.text;
    }
    auto my = stringToUTF16("MY");
    ASSERT_TRUE(my.has_value());
    EXPECT_EQ((*my).get()[0], 0x004D);
    EXPECT_EQ((*my).get()[1], 0x0059);
    EXPECT_EQ((*my).get()[2], 0x0000);
}

// A text over 2^29 bytes is refused before anything is read or allocated; the pages of the
// mapping are never touched, so it costs no memory.
TEST_F(CertstoreErrors, StringToUtf16RefusesOverlongText) {
    const size_t n = (size_t{1} << 29) + 1;
    void* big = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    auto wide = stringToUTF16(std::string_view(static_cast<const char*>(big), n));
    munmap(big, n);
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error()->text(), "string too long");
}

TEST_F(CertstoreErrors, WideToString) {
    EXPECT_EQ(wideToString(nullptr), "");
    EXPECT_EQ(wideToString(u"Microsoft Software Key Storage Provider"),
              "Microsoft Software Key Storage Provider");
    EXPECT_EQ(wideToString(u"Cart\u00E3o \U0001F511"), "Cart\u00E3o \U0001F511");
    EXPECT_EQ(wideToString(u"a\xDC00"
                           "b"),
              "a\uFFFD"
              "b");  // a lone low surrogate

    // ASCII runs next to every other kind of unit, in one string: each run ends exactly where the
    // other unit starts, and the other unit is read as it is alone.
    const struct {
        std::u16string units;
        std::string text;
    } mixed[] = {
        {std::u16string{u'a', 0x7F, 0x80, u'b'},
         "a\x7F\xC2\x80"
         "b"},  // both sides of the ASCII boundary
        {u"Cart\u00E3o \u20AC 5 \U0001F511 fim", "Cart\u00E3o \u20AC 5 \U0001F511 fim"},
        {std::u16string{u'x', 0xD83D, u'y', 0xDD11, u'z'}, "x\uFFFDy\uFFFDz"},  // surrogates apart
        {std::u16string{u'a', u'b', 0xD83D}, "ab\uFFFD"},  // a high surrogate ends the text
        {std::u16string{0xD83D, 0xDD11, u'a', 0xDD11, 0xD83D, 0xDD11}, "\U0001F511a\uFFFD\U0001F511"},
    };
    for (const auto& c : mixed) EXPECT_EQ(wideToString(c.units.c_str()), c.text) << c.text;

    std::u16string longName(1500, u'x');
    EXPECT_EQ(wideToString(longName.c_str()), std::string(1024, 'x'));

    // The 1024th unit is a high surrogate whose pair lies beyond the limit.
    std::u16string cut(1023, u'y');
    cut += u"\U0001F511";
    EXPECT_EQ(wideToString(cut.c_str()), std::string(1023, 'y') + "\uFFFD");
}

}  // namespace
