/*
 * Reads and writes DER. A Reader walks a span element by element: next() returns the tag, the
 * content and the whole encoding as subspans of the input, and it moves the position only on
 * success. expect and optional add a tag check on top of next(). Free functions decode content
 * into integers, booleans, bit strings, dotted OID text, seconds since 1970 and UTF-8 text, and
 * others build elements with minimal length headers and encode dotted OIDs. Elements borrow the
 * reader's bytes, so they stay valid only while those bytes live.
 */
#include "x509/der.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/utf.hpp"
#include "x509/civil_date.hpp"

namespace x509::der {

namespace {

// Prefixes the caller's label, so err("issuer", "missing") gives "issuer: missing".
qa::Error err(std::string_view what, std::string_view problem) {
    std::string s(what);
    s += ": ";
    s += problem;
    return qa::plainError(std::move(s));
}

}  // namespace

// Lets a caller branch on the next tag without consuming it; nullopt at the end.
std::optional<uint8_t> Reader::peekTag() const {
    if (empty()) return std::nullopt;
    return data_[pos_];
}

// pos_ is written only at the very end, so any failure leaves the reader where it was.
qa::Result<Element> Reader::next() {
    const size_t start = pos_;
    const size_t size = data_.size();
    if (start >= size) return qa::fail(qa::plainError("element missing"));
    const uint8_t t = data_[start];
    // All five low bits set means the tag number goes on in further bytes.
    if ((t & 0x1F) == 0x1F) return qa::fail(qa::plainError("multi-byte tags are not supported"));
    size_t p = start + 1;
    if (p >= size) return qa::fail(qa::plainError("truncated element: no length"));
    const uint8_t first = data_[p++];
    size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        // 0x80 is the indefinite form, which DER forbids.
        return qa::fail(qa::plainError("indefinite length is not allowed"));
    } else {
        // Long form: the low seven bits count the length bytes that follow. For example, 0x82 0x01
        // 0x00 gives count 2 and length 256.
        const size_t count = first & 0x7F;
        // p is at most size here, so size - p cannot wrap.
        if (count > size - p) return qa::fail(qa::plainError("truncated element: short length"));
        for (size_t i = 0; i < count; ++i) {
            // Anything longer than the input is wrong anyway; stop before the value could wrap.
            if (length > (size >> 8)) return qa::fail(qa::plainError("element longer than the input"));
            length = (length << 8) | data_[p + i];
        }
        p += count;
    }
    // Written as a subtraction rather than p + length > size, so a huge length cannot overflow the
    // sum.
    if (length > size - p) return qa::fail(qa::plainError("element longer than the input"));
    Element e;
    e.tag = t;
    e.content = data_.subspan(p, length);
    // For 30 03 02 01 05 read from 0: p ends at 2 and length is 3, so content is the last 3 bytes
    // and whole is all 5.
    e.whole = data_.subspan(start, p + length - start);
    pos_ = p + length;
    return e;
}

// On a tag mismatch nothing is consumed, and the message shows the found tag in hex, such as
// "serial number: unexpected tag 0x30".
qa::Result<Element> Reader::expect(uint8_t t, std::string_view what) {
    if (empty()) return qa::fail(err(what, "missing"));
    if (data_[pos_] != t) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string problem = "unexpected tag 0x";
        problem += hex[data_[pos_] >> 4];
        problem += hex[data_[pos_] & 15];
        return qa::fail(err(what, problem));
    }
    auto e = next();
    if (!e) return qa::fail(err(what, qa::errorText(e.error())));
    return e;
}

// An absent or different next tag is an empty optional, not an error. Only a matching but
// malformed element fails.
qa::Result<std::optional<Element>> Reader::optional(uint8_t t) {
    if (empty() || data_[pos_] != t) return std::optional<Element>();
    auto e = next();
    if (!e) return qa::fail(e.error());
    return std::optional<Element>(*e);
}

// Call after the last expected field to reject trailing bytes.
qa::Result<void> Reader::finish(std::string_view what) const {
    if (!empty()) return qa::fail(err(what, "unexpected data after the last element"));
    return {};
}

// Minimal two's complement: a leading 00 may only precede a byte with the high bit set, and FF
// only one with it clear. So 00 7F is rejected and 00 80 (128) passes.
qa::Result<void> checkInteger(std::span<const uint8_t> c) {
    if (c.empty()) return qa::fail(qa::plainError("empty integer"));
    if (c.size() > 1 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80)))
        return qa::fail(qa::plainError("integer not minimally encoded"));
    return {};
}

qa::Result<uint64_t> smallUnsigned(std::span<const uint8_t> c) {
    if (auto ok = checkInteger(c); !ok) return qa::fail(ok.error());
    if (c[0] & 0x80) return qa::fail(qa::plainError("negative integer"));
    // After the check, a leading zero can only be a sign pad. Dropping it lets 00 followed by
    // eight FF bytes read as 2^64-1.
    if (c[0] == 0) c = c.subspan(1);
    if (c.size() > 8) return qa::fail(qa::plainError("integer too large"));
    uint64_t v = 0;
    for (uint8_t b : c) v = (v << 8) | b;
    return v;
}

qa::Result<bool> boolean(std::span<const uint8_t> c) {
    // Any nonzero byte reads as true.
    if (c.size() != 1) return qa::fail(qa::plainError("boolean of wrong length"));
    return c[0] != 0;
}

qa::Result<BitString> bitString(std::span<const uint8_t> c) {
    if (c.empty()) return qa::fail(qa::plainError("empty bit string"));
    BitString b;
    // The first content byte counts the padding bits in the last byte. It must be 0 to 7, and 0
    // when no bytes follow.
    b.unusedBits = c[0];
    b.bytes = c.subspan(1);
    if (b.unusedBits > 7 || (b.bytes.empty() && b.unusedBits != 0))
        return qa::fail(qa::plainError("bad count of unused bits"));
    return b;
}

namespace {

// Appends the decimal text of an arc held as big-endian groups of 7 bits.
void appendArc(std::string& out, std::span<const uint8_t> groups, unsigned firstOffset) {
    // Fast path: fits in 64 bits (at most 9 groups).
    if (groups.size() <= 9) {
        // Nine groups hold 63 bits. A multi-group or 80+ first subidentifier is at least 80, so
        // subtracting the offset cannot wrap.
        uint64_t v = 0;
        for (uint8_t g : groups) v = (v << 7) | (g & 0x7F);
        out += std::to_string(v - firstOffset);
        return;
    }
    // Arbitrary size: base 1e9 limbs, least significant first.
    std::vector<uint32_t> limbs{0};
    // Each group multiplies the number by 128 and adds itself, carrying into a new limb when
    // needed.
    for (uint8_t g : groups) {
        uint64_t carry = g & 0x7F;
        for (auto& limb : limbs) {
            uint64_t x = uint64_t(limb) * 128 + carry;
            limb = static_cast<uint32_t>(x % 1000000000u);
            carry = x / 1000000000u;
        }
        if (carry) limbs.push_back(static_cast<uint32_t>(carry));
    }
    // Only the first subidentifier carries an offset (80); the value is at least 2^63, so it stays
    // positive, but the subtraction may borrow from higher limbs.
    uint32_t borrow = firstOffset;
    for (size_t i = 0; borrow && i < limbs.size(); ++i) {
        if (limbs[i] >= borrow) {
            limbs[i] -= borrow;
            borrow = 0;
        } else {
            limbs[i] = limbs[i] + 1000000000u - borrow;
            borrow = 1;
        }
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    // The top limb is printed as is and the rest padded to 9 digits, so limbs {5, 12} print as
    // 12000000005.
    out += std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        out.append(9 - part.size(), '0');
        out += part;
    }
}

}  // namespace

qa::Result<std::string> oidText(std::span<const uint8_t> c) {
    if (c.empty()) return qa::fail(qa::plainError("empty object identifier"));
    // A subidentifier ends at a byte with the high bit clear, so a last byte with it set leaves
    // one unfinished.
    if (c.back() & 0x80) return qa::fail(qa::plainError("truncated object identifier"));
    std::string out;
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i < c.size(); ++i) {
        // A subidentifier starting with 0x80 has a leading zero group.
        if (i == start && c[i] == 0x80) return qa::fail(qa::plainError("object identifier not minimal"));
        if (c[i] & 0x80) continue;
        auto groups = c.subspan(start, i - start + 1);
        if (first) {
            // The first subidentifier holds the first two arcs: 40 * arc0 + arc1, arc0 at most 2.
            if (groups.size() == 1 && groups[0] < 80) {
                // For example, 0x2A (42) gives "1.2", and 0x55 (85) takes the other branch and
                // gives "2.5".
                out += std::to_string(groups[0] / 40);
                out += '.';
                out += std::to_string(groups[0] % 40);
            } else {
                out += "2.";
                appendArc(out, groups, 80);
            }
            first = false;
        } else {
            out += '.';
            appendArc(out, groups, 0);
        }
        start = i + 1;
    }
    return out;
}

namespace {

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; time() relies on || short-circuiting to check the month before calling
    // this.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// digits() reads exactly n ASCII digits and advances only if all are digits; at() looks without
// consuming.
struct Cursor {
    std::span<const uint8_t> s;
    size_t p = 0;
    bool digits(size_t n, unsigned& out) {
        // p only advances within s, so the subtraction cannot wrap.
        if (s.size() - p < n) return false;
        unsigned v = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t ch = s[p + i];
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + (ch - '0');
        }
        p += n;
        out = v;
        return true;
    }
    bool at(char ch) const { return p < s.size() && s[p] == static_cast<uint8_t>(ch); }
    bool end() const { return p == s.size(); }
};

}  // namespace

// The zone offset is subtracted, so 10:00+0100 gives the same seconds as 09:00Z.
qa::Result<int64_t> time(uint8_t t, std::span<const uint8_t> c) {
    auto bad = [] { return qa::fail(qa::plainError("malformed time")); };
    Cursor cur{c};
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (t == tag::utcTime) {
        // YYMMDDHHMM[SS](Z|+hhmm|-hhmm); years 50-99 are 19xx, 00-49 are 20xx.
        if (!cur.digits(2, year)) return bad();
        // The two-digit year pivots at 50: 49 is 2049 and 50 is 1950.
        year += year < 50 ? 2000 : 1900;
        if (!cur.digits(2, month) || !cur.digits(2, day) || !cur.digits(2, hour) || !cur.digits(2, minute))
            return bad();
        // UTCTime seconds are optional. When the zone comes next, second stays 0.
        if (!cur.at('Z') && !cur.at('+') && !cur.at('-') && !cur.digits(2, second)) return bad();
    } else if (t == tag::generalizedTime) {
        // YYYYMMDDHHMMSS[.fraction](Z|+hhmm|-hhmm); the fraction is dropped.
        if (!cur.digits(4, year) || !cur.digits(2, month) || !cur.digits(2, day) || !cur.digits(2, hour) ||
            !cur.digits(2, minute) || !cur.digits(2, second))
            return bad();
        // At least one fraction digit is required; the rest are consumed and ignored.
        if (cur.at('.') || cur.at(',')) {
            ++cur.p;
            unsigned digit = 0;
            if (!cur.digits(1, digit)) return bad();
            while (cur.digits(1, digit)) {
            }
        }
    } else {
        return qa::fail(qa::plainError("not a time"));
    }
    int64_t offset = 0;
    if (cur.at('Z')) {
        ++cur.p;
    } else if (cur.at('+') || cur.at('-')) {
        const int sign = cur.at('+') ? 1 : -1;
        ++cur.p;
        unsigned oh = 0, om = 0;
        if (!cur.digits(2, oh) || !cur.digits(2, om) || oh > 23 || om > 59) return bad();
        offset = sign * (int64_t(oh) * 3600 + int64_t(om) * 60);
    } else {
        return bad();
    }
    // Nothing may follow the zone.
    if (!cur.end()) return bad();
    // A second of 60 fails here, as does 30 February.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return bad();
    // For example, 700101000000Z gives day 0 and 0 seconds.
    return daysFromCivil(year, month, day) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second -
           offset;
}

bool isStringTag(uint8_t t) {
    switch (t) {
        case tag::utf8String:
        case tag::numericString:
        case tag::printableString:
        case tag::teletexString:
        case tag::ia5String:
        case tag::visibleString:
        case tag::universalString:
        case tag::bmpString:
            return true;
        default:
            return false;
    }
}

// Always yields UTF-8 and never fails: units that cannot be decoded become U+FFFD.
std::string stringText(uint8_t t, std::span<const uint8_t> c) {
    std::string out;
    switch (t) {
        case tag::utf8String:
            return qa::utf::sanitize(std::string_view(reinterpret_cast<const char*>(c.data()), c.size()));
        case tag::bmpString: {
            std::u16string units;
            units.reserve(c.size() / 2);
            // Pairs bytes big-endian into UTF-16 units. An odd last byte is left out here and
            // becomes one U+FFFD below.
            for (size_t i = 0; i + 1 < c.size(); i += 2)
                units.push_back(static_cast<char16_t>((c[i] << 8) | c[i + 1]));
            out = qa::utf::fromUtf16(units);
            if (c.size() % 2) qa::utf::append(out, qa::utf::kReplacement);
            return out;
        }
        case tag::universalString: {
            for (size_t i = 0; i + 3 < c.size(); i += 4) {
                const char32_t cp = (char32_t(c[i]) << 24) | (char32_t(c[i + 1]) << 16) |
                                    (char32_t(c[i + 2]) << 8) | char32_t(c[i + 3]);
                // Surrogates and values above U+10FFFF are not code points.
                const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
                qa::utf::append(out, valid ? cp : qa::utf::kReplacement);
            }
            if (c.size() % 4) qa::utf::append(out, qa::utf::kReplacement);
            return out;
        }
        case tag::teletexString:
            // Read as Latin-1, which is what issuers that still use this type put in it.
            for (uint8_t b : c) qa::utf::append(out, b);
            return out;
        default:
            // The ASCII types: a byte outside ASCII becomes U+FFFD.
            for (uint8_t b : c) {
                if (b < 0x80)
                    out += static_cast<char>(b);
                else
                    qa::utf::append(out, qa::utf::kReplacement);
            }
            return out;
    }
}

// Lengths under 128 take one byte. Longer ones take 0x80 | n and then n big-endian bytes, so 300
// becomes 82 01 2C.
void appendHeader(qa::Bytes& out, uint8_t t, size_t length) {
    out.push_back(t);
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    size_t n = 0;
    // Collects the length least significant byte first, then pushes the bytes in reverse.
    for (size_t l = length; l; l >>= 8) bytes[n++] = static_cast<uint8_t>(l);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n) out.push_back(bytes[--n]);
}

void appendElement(qa::Bytes& out, uint8_t t, std::span<const uint8_t> content) {
    appendHeader(out, t, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

qa::Bytes element(uint8_t t, std::span<const uint8_t> content) {
    qa::Bytes out;
    // Room for the tag and a length header of up to five bytes; only a size hint.
    out.reserve(content.size() + 6);
    appendElement(out, t, content);
    return out;
}

namespace {

// Appends an arc as big-endian groups of 7 bits, all but the last with the high bit set.
void appendBase128(qa::Bytes& out, uint64_t v) {
    // Ten groups of 7 bits cover 64 bits.
    uint8_t groups[10];
    size_t n = 0;
    // The do-while writes a single 0x00 for zero.
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

// Builds the OID content without tag and length, rejecting empty arcs, leading zeros, non-digits
// and overflow.
qa::Result<qa::Bytes> oidContent(std::string_view dotted) {
    std::vector<uint64_t> arcs;
    size_t start = 0;
    while (true) {
        const size_t dot = dotted.find('.', start);
        // The last arc runs to the end of the text.
        const std::string_view arc = dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start);
        if (arc.empty()) return qa::fail(qa::plainError("empty arc"));
        if (arc.size() > 1 && arc[0] == '0') return qa::fail(qa::plainError("arc with a leading zero"));
        uint64_t v = 0;
        for (char ch : arc) {
            if (ch < '0' || ch > '9') return qa::fail(qa::plainError("arc that is not decimal digits"));
            const uint64_t digit = static_cast<uint64_t>(ch - '0');
            // Checked before multiplying, so v * 10 + digit never exceeds 64 bits.
            if (v > (UINT64_MAX - digit) / 10) return qa::fail(qa::plainError("arc too large"));
            v = v * 10 + digit;
        }
        arcs.push_back(v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (arcs.size() < 2) return qa::fail(qa::plainError("fewer than two arcs"));
    if (arcs[0] > 2) return qa::fail(qa::plainError("first arc above 2"));
    // Keeps 40 * arc0 + arc1 decodable: under arc 2 the second arc stays below 40, while under 2
    // it may be any size.
    if (arcs[0] < 2 && arcs[1] > 39) return qa::fail(qa::plainError("second arc above 39"));
    // arcs[0] * 40 is at most 80, so this keeps the first subidentifier within 64 bits. For
    // "1.2.840", 42 is one byte and 840 becomes 86 48.
    if (arcs[1] > UINT64_MAX - 80) return qa::fail(qa::plainError("arc too large"));
    qa::Bytes out;
    appendBase128(out, arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) appendBase128(out, arcs[i]);
    return out;
}

qa::Bytes oid(std::string_view dotted) {
    auto c = oidContent(dotted);
    // A bad dotted string aborts, so oid() is for OIDs written in the code; oidContent reports the
    // error instead.
    if (!c) std::abort();
    return element(tag::oid, *c);
}

// The PrintableString set: ASCII letters, digits and these punctuation marks.
bool isPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
        switch (ch) {
            case ' ':
            case '\'':
            case '(':
            case ')':
            case '+':
            case ',':
            case '-':
            case '.':
            case '/':
            case ':':
            case '=':
            case '?':
                return true;
            default:
                return false;
        }
    });
}

}  // namespace x509::der
