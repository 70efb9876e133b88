/*
 * Validates, decodes and re-encodes UTF-8, and converts between UTF-8 and UTF-16. validLength is
 * the single validity test: decode and sanitize both rely on it, so an invalid byte yields one
 * U+FFFD and the scan resumes at the next byte. toUtf16 pairs decode with surrogate splitting, and
 * fromUtf16 joins surrogate pairs and sends each code point through append.
 */
#include "common/utf.hpp"

namespace qa::utf {

// Requires pos < s.size(); n counts the bytes left, so a truncated sequence returns 0. Lead bytes
// 0x80 to 0xC1 are continuation bytes or would start overlong two-byte forms, and 0xF5 and up
// would exceed U+10FFFF.
size_t validLength(std::string_view s, size_t pos) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const size_t n = s.size() - pos;
    const unsigned c0 = b(pos);
    if (c0 < 0x80) return 1;
    if (c0 < 0xC2) return 0;
    const auto cont = [&](size_t i) { return (b(pos + i) & 0xC0) == 0x80; };
    if (c0 < 0xE0) return (n >= 2 && cont(1)) ? 2 : 0;
    if (c0 < 0xF0) {
        if (n < 3 || !cont(1) || !cont(2)) return 0;
        // A lead of E0 needs a second byte of A0 or more, or the value would fit in two bytes (E0
        // 80 80 is rejected). A lead of ED must stay below A0, since ED A0 and above encode D800
        // to DFFF.
        const unsigned c1 = b(pos + 1);
        if (c0 == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c0 == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c0 < 0xF5) {
        if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        // A lead of F0 needs 90 or more, so the value is at least U+10000; a lead of F4 needs less
        // than 90, so it stays at or below U+10FFFF.
        const unsigned c1 = b(pos + 1);
        if (c0 == 0xF0 && c1 < 0x90) return 0;   // overlong
        if (c0 == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

char32_t decode(std::string_view s, size_t& pos) {
    const size_t len = validLength(s, pos);
    const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    char32_t cp;
    switch (len) {
        case 1:
            cp = b(0);
            break;
        case 2:
            // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, that is U+00E9.
            cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
            break;
        case 3:
            cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
            break;
        case 4:
            cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
            break;
        default:
            ++pos;
            return kReplacement;
    }
    pos += len;
    return cp;
}

void append(std::string& out, char32_t cp) {
    // Surrogates cannot be encoded in UTF-8, and values above U+10FFFF fall to the last branch.
    // Both become U+FFFD, so each branch writes a valid sequence.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        append(out, kReplacement);
    }
}

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t len = validLength(s, pos);
        if (len == 0) {
            append(out, kReplacement);
            ++pos;
        } else {
            // Valid sequences are copied as bytes rather than decoded and re-encoded.
            out.append(s.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = decode(s, pos);
        // A code point above the BMP becomes a pair. U+1F600 minus 0x10000 is 0xF600, giving D800
        // + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    // Every unit gives at least one byte; the leading run of ASCII units (most often the whole
    // text) is copied one byte per unit.
    std::string out(s.size(), '\0');
    char* p = out.data();
    size_t i = 0;
    while (i < s.size() && s[i] < 0x80) {
        p[i] = static_cast<char>(s[i]);
        ++i;
    }
    out.resize(i);
    for (; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                   s[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600, and both units are consumed.
            append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append(out, kReplacement);
        } else {
            append(out, u);
        }
    }
    return out;
}

}  // namespace qa::utf
