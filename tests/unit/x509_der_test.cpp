// The DER reader's pieces: element framing, object identifiers, times and character strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x509/der.hpp"

namespace {

using qa::Bytes;
namespace der = x509::der;

// Reads two characters at a time as one hex byte and ignores an odd trailing character; any spaces
// must be removed first, or the pairs shift.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(X509Der, ReadsElementsInOrderAndStopsAtTheEnd) {
    // INTEGER 5, then an OCTET STRING of 130 bytes in long form, then a NULL.
    Bytes data = fromHex("020105");
    data.push_back(0x04);
    // 0x81 says that one length byte follows; 130 is above 127, so the short form cannot hold it.
    data.push_back(0x81);
    data.push_back(130);
    data.insert(data.end(), 130, 0xAB);
    data.push_back(0x05);
    data.push_back(0x00);
    der::Reader r(data);
    auto a = r.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tag, 0x02);
    EXPECT_EQ(Bytes(a->content.begin(), a->content.end()), Bytes{5});
    // whole counts the tag and length bytes too: 1 + 1 + 1 = 3 here, and 1 + 2 + 130 = 133 for the
    // octet string.
    EXPECT_EQ(a->whole.size(), 3u);
    auto b = r.expect(der::tag::octetString, "blob");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->content.size(), 130u);
    EXPECT_EQ(b->whole.size(), 133u);
    // optional with a tag that does not match succeeds with no value and leaves the element
    // unread, which is why the NULL is still there for the next call.
    auto skipped = r.optional(der::tag::integer);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(skipped->has_value());
    auto c = r.optional(der::tag::null);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->has_value());
    EXPECT_TRUE(r.empty());
    // finish succeeds only once nothing is left, and next then fails on the empty input.
    EXPECT_TRUE(r.finish("list"));
    EXPECT_FALSE(r.next());
}

TEST(X509Der, RefusesBrokenFramingWithoutReadingPastTheInput) {
    struct Case {
        const char* hex;
        const char* error;
    };
    // Worked cases: a length byte of 0x80 is the indefinite form; a tag byte whose low five bits
    // are 0x1f starts a multi-byte tag; 0x82 and 0xff announce two and 127 length bytes that are
    // not there; 0x84 ffffffff claims about four gigabytes with one byte present; and 0x89
    // announces nine length bytes, more than 64 bits can hold.
    const Case cases[] = {
        {"30", "no length"},
        {"3004020101", "longer than the input"},
        {"3080020101", "indefinite length"},
        {"1f0101", "multi-byte tags"},
        {"0482", "short length"},
        {"0484ffffffff00", "longer than the input"},
        // A length of length that would overflow 64 bits.
        {"04890100000000000000000000", "longer than the input"},
        {"04ff", "short length"},
    };
    for (const auto& c : cases) {
        // Copy into a buffer of exactly the input's size so that ASan sees any overread.
        const Bytes data = fromHex(c.hex);
        auto heap = std::make_unique<uint8_t[]>(data.size());
        std::copy(data.begin(), data.end(), heap.get());
        der::Reader r(std::span<const uint8_t>(heap.get(), data.size()));
        auto e = r.next();
        ASSERT_FALSE(e) << c.hex;
        // Each case is matched on one part of its message, so any wording around that part is
        // accepted.
        EXPECT_NE(qa::errorText(e.error()).find(c.error), std::string::npos)
            << c.hex << ": " << qa::errorText(e.error());
    }
}

TEST(X509Der, ExpectNamesTheElementAndTheTagFound) {
    const Bytes data = fromHex("020100");
    der::Reader r(data);
    // The message names the caller's label and the tag actually found, in hex.
    auto e = r.expect(der::tag::sequence, "validity");
    ASSERT_FALSE(e);
    EXPECT_EQ(qa::errorText(e.error()), "validity: unexpected tag 0x02");
    // An empty reader reports the label as missing rather than naming a tag.
    der::Reader done(std::span<const uint8_t>{});
    EXPECT_EQ(qa::errorText(done.expect(der::tag::sequence, "subject").error()), "subject: missing");
    // finish fails on a reader that still holds the unread INTEGER.
    der::Reader extra(data);
    EXPECT_EQ(qa::errorText(extra.finish("name").error()), "name: unexpected data after the last element");
}

TEST(X509Der, ObjectIdentifiers) {
    struct Case {
        const char* hex;
        const char* text;
    };
    // The first subidentifier holds two arcs: below 40 it reads as 0.x, 40 to 79 as 1.(x−40), and
    // 80 or more as 2.(x−80); so 0x27 = 39 gives 0.39, 0x4f = 79 gives 1.39 and 0x50 = 80 gives
    // 2.0, while 0x88 0x37 is 8 × 128 + 55 = 1079, and 1079 − 80 = 999.
    const Case good[] = {
        {"2a864886f70d010101", "1.2.840.113549.1.1.1"},
        {"550403", "2.5.4.3"},
        {"00", "0.0"},
        {"27", "0.39"},
        {"4f", "1.39"},
        {"50", "2.0"},
        {"8837", "2.999"},
        {"2a864886f70d01090e", "1.2.840.113549.1.9.14"},
        // 2.25 followed by a 128-bit UUID arc.
        {"6983f09da7ebcfdee0c7a1a7b2c0948cc8f9d776", "2.25.329800735698586629295641978511506172918"},
        // A 64-bit arc, and one just past it.
        {"2a81ffffffffffffffff7f", "1.2.18446744073709551615"},
        {"2affffffffffffffff7f", "1.2.9223372036854775807"},
        // First subidentifiers above 64 bits; in the second, taking off 80 borrows across limbs.
        {"82808080808080808000", "2.18446744073709551536"},
        {"b3d9b8f99fe8a087cec0808005", "2.999999999999999999999999925"},
    };
    // In the 64-bit case, 0x81 gives one bit and eight 0xff bytes plus 0x7f give 63 more, all
    // ones, for 2^64 − 1; without the 0x81 there are 63 ones, 2^63 − 1. 0x82 followed by eight
    // 0x80 bytes and 0x00 is 2 × 2^63 = 2^64, and taking off 80 leaves 18446744073709551536.
    for (const auto& c : good) {
        auto t = der::oidText(fromHex(c.hex));
        ASSERT_TRUE(t) << c.hex << ": " << qa::errorText(t.error());
        EXPECT_EQ(*t, c.text) << c.hex;
    }
    // These are refused: the empty value, "2a86" ending with its continuation bit set, "2a8001"
    // and "802a" with a leading 0x80 padding group, and a final 0xff that still says more follows.
    for (const char* bad : {"", "2a86", "2a8001", "802a", "2a864886f70d0101ff"}) {
        EXPECT_FALSE(der::oidText(fromHex(bad))) << bad;
    }
}

// Results are signed seconds from the Unix epoch, so earlier times are negative.
TEST(X509Der, Times) {
    struct Case {
        uint8_t tag;
        const char* text;
        int64_t seconds;
    };
    constexpr uint8_t utc = der::tag::utcTime, gen = der::tag::generalizedTime;
    // A two-digit UTCTime year of 50 to 99 reads as 19xx and 00 to 49 as 20xx; an offset is
    // subtracted to reach UTC, so +0100 takes off 3600 and -0230 adds 2.5 × 3600 = 9000; a
    // fraction of a second is dropped.
    const Case good[] = {
        {utc, "700101000000Z", 0},
        {utc, "491231235959Z", 2524607999},  // 2049-12-31T23:59:59Z
        {utc, "500101000000Z", -631152000},  // 1950
        {utc, "271231235959Z", 1830297599},
        {utc, "2712312359Z", 1830297540},               // seconds left out
        {utc, "271231235959+0100", 1830297599 - 3600},  // an offset east of UTC
        {utc, "271231235959-0230", 1830297599 + 9000},
        {gen, "20500101000000Z", 2524608000},
        {gen, "99991231235959Z", 253402300799},
        {gen, "20240229120000Z", 1709208000},
        {gen, "20240229120000.123Z", 1709208000},
        {gen, "19691231235959Z", -1},
    };
    for (const auto& c : good) {
        auto t = der::time(c.tag, ascii(c.text));
        ASSERT_TRUE(t) << c.text << ": " << qa::errorText(t.error());
        EXPECT_EQ(*t, c.seconds) << c.text;
    }
    // Each bad case breaks one field; their seconds column is not used.
    const Case bad[] = {
        {utc, "", 0},
        {utc, "271231235959", 0},
        {utc, "271331235959Z", 0},   // month 13
        {utc, "230229000000Z", 0},   // 29 February of a common year
        {utc, "271231245959Z", 0},   // hour 24
        {utc, "271231236059Z", 0},   // minute 60
        {utc, "271231235960Z", 0},   // second 60
        {utc, "271231235959Z0", 0},  // trailing data
        {utc, "27123123595aZ", 0},
        {utc, "271231235959+2400", 0},
        {gen, "2050010100000Z", 0},    // a digit short
        {gen, "20500101000000.Z", 0},  // empty fraction
        {gen, "205001010000Z", 0},     // GeneralizedTime needs seconds
        {der::tag::integer, "20500101000000Z", 0},
    };
    for (const auto& c : bad) EXPECT_FALSE(der::time(c.tag, ascii(c.text))) << c.text;
}

TEST(X509Der, CharacterStringsBecomeUtf8) {
    struct Case {
        uint8_t tag;
        const char* hex;
        const char* text;
    };
    // Each tag is turned into UTF-8, and any unit that cannot be decoded becomes U+FFFD (EF BF BD)
    // instead of failing; the surrogate pair d83d de00 joins into U+1F600, written as the four
    // bytes F0 9F 98 80.
    const Case cases[] = {
        {der::tag::utf8String, "4a6f c3a36f", "João"},
        {der::tag::utf8String, "61ff62",
         "a\xEF\xBF\xBD"
         "b"},  // invalid byte: U+FFFD
        {der::tag::printableString, "4d61726961", "Maria"},
        {der::tag::teletexString, "4a6fe36f", "João"},  // read as Latin-1
        {der::tag::bmpString, "004a006f00e3006f", "João"},
        {der::tag::bmpString, "d83dde00", "\xF0\x9F\x98\x80"},  // surrogate pair
        {der::tag::bmpString, "d83d0041",
         "\xEF\xBF\xBD"
         "A"},                                             // lone surrogate
        {der::tag::bmpString, "004100", "A\xEF\xBF\xBD"},  // odd length
        {der::tag::universalString, "0000004a0001f600", "J\xF0\x9F\x98\x80"},
        {der::tag::universalString, "00110000", "\xEF\xBF\xBD"},  // beyond U+10FFFF
        {der::tag::ia5String, "6140e9", "a@\xEF\xBF\xBD"},        // not ASCII
    };
    for (const auto& c : cases) {
        std::string hex = c.hex;
        // The hex may hold spaces for readability; they are erased because fromHex reads fixed
        // pairs.
        std::erase(hex, ' ');
        EXPECT_TRUE(der::isStringTag(c.tag));
        EXPECT_EQ(der::stringText(c.tag, fromHex(hex)), c.text) << c.hex;
    }
    EXPECT_FALSE(der::isStringTag(der::tag::integer));
    EXPECT_FALSE(der::isStringTag(der::tag::octetString));
}

TEST(X509Der, IntegersBooleansAndBitStrings) {
    // Integers must be minimal: 0x00 is needed before 0xff to keep it positive, while 007f and
    // ff80 carry a redundant first byte; an empty integer is refused.
    EXPECT_TRUE(der::checkInteger(fromHex("00ff")));
    EXPECT_TRUE(der::checkInteger(fromHex("ff7f")));
    EXPECT_FALSE(der::checkInteger(fromHex("")));
    EXPECT_FALSE(der::checkInteger(fromHex("007f")));
    EXPECT_FALSE(der::checkInteger(fromHex("ff80")));
    // Nine bytes are allowed when the first is a zero sign byte; 0x01 followed by eight zeros is
    // 2^64 and overflows, and 0x80 is negative.
    EXPECT_EQ(der::smallUnsigned(fromHex("00ffffffffffffffff")).value(), UINT64_MAX);
    EXPECT_FALSE(der::smallUnsigned(fromHex("010000000000000000")));
    EXPECT_FALSE(der::smallUnsigned(fromHex("80")));

    // Only a single byte makes a boolean, and true is 0xff.
    EXPECT_EQ(der::boolean(fromHex("ff")).value(), true);
    EXPECT_EQ(der::boolean(fromHex("00")).value(), false);
    EXPECT_FALSE(der::boolean(fromHex("")));
    EXPECT_FALSE(der::boolean(fromHex("0000")));

    // The first byte counts the unused bits of the last byte: 5 here, and the low five bits of
    // 0x80 are clear.
    auto bs = der::bitString(fromHex("0580"));
    ASSERT_TRUE(bs);
    EXPECT_EQ(bs->unusedBits, 5u);
    EXPECT_EQ(bs->bytes.size(), 1u);
    EXPECT_TRUE(der::bitString(fromHex("00")));
    EXPECT_FALSE(der::bitString(fromHex("")));
    // These are refused: no count byte, a count of 8 (above 7), and a nonzero count with no bytes
    // after it.
    EXPECT_FALSE(der::bitString(fromHex("0880")));
    EXPECT_FALSE(der::bitString(fromHex("01")));
}

TEST(X509Der, LengthEncodingAndPrintableCharacters) {
    struct Case {
        size_t length;
        const char* hex;
    };
    // 127 is the largest short-form length; 128 and up take 0x80 plus the number of length bytes,
    // as few as the value needs: one for 128, two for 256, four for 0x1000000.
    for (const Case& c : {Case{0, "0400"}, Case{127, "047f"}, Case{128, "048180"}, Case{256, "04820100"},
                          Case{0x1000000, "048401000000"}}) {
        Bytes out;
        der::appendHeader(out, 0x04, c.length);
        EXPECT_EQ(out, fromHex(c.hex)) << c.length;
    }
    // PrintableString allows letters, digits, space and ' ( ) + , - . / : = ?; each rejected text
    // adds one character outside that set, including non-ASCII bytes and a newline.
    EXPECT_TRUE(der::isPrintable("Az09 '()+,-./:=?"));
    for (const char* s : {"a*b", "a&b", "a@b", "a_b", "a;b", "a\"b", "ção", "a\nb"})
        EXPECT_FALSE(der::isPrintable(s)) << s;
}

}  // namespace
