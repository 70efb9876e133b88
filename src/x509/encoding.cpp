// Base64 and hexadecimal: portable, the same on every platform.
#include <array>

#include "x509/crypto.hpp"

namespace crypto {

namespace {

// The standard Base64 alphabet. Index i is the character for the 6-bit value i, and both lookup
// tables below are built from it.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks bytes outside the alphabet in decodeTable. It cannot collide with a real value, since
// those run from 0 to 63.
constexpr uint8_t invalid = 0xFF;

// Maps every byte to its 6-bit value. '=' and every byte not in the alphabet map to invalid, so a
// '=' anywhere but trailing padding makes b64Decode refuse the text.
constexpr std::array<uint8_t, 256> decodeTable = [] {
    std::array<uint8_t, 256> t{};
    t.fill(invalid);
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
    return t;
}();

// High nibble first, so byte 0xA5 becomes "A5" or "a5". `digits` must hold 16 characters.
std::string hex(std::span<const uint8_t> data, const char* digits) {
    std::string out(data.size() * 2, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// Two output characters per 12 input bits: one table lookup for each half of a 3-byte group.
constexpr std::array<std::array<char, 2>, 4096> pairTable = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return t;
}();

}  // namespace

std::string b64(std::span<const uint8_t> data) {
    // Every started 3-byte group yields 4 characters, padding included. For example, 4 bytes give
    // ((4 + 2) / 3) * 4 = 8.
    std::string out(((data.size() + 2) / 3) * 4, '\0');
    const uint8_t* in = data.data();
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3, o += 4) {
        // For example, bytes 00 00 01 give v = 1. pairTable[0] is "AA" and pairTable[1] is "AB",
        // so the output is "AAAB".
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        const auto& hi = pairTable[v >> 12];
        const auto& lo = pairTable[v & 0xFFF];
        o[0] = hi[0];
        o[1] = hi[1];
        o[2] = lo[0];
        o[3] = lo[1];
    }
    const size_t rest = data.size() - i;
    // One leftover byte gives two symbols and "==", and two leftover bytes give three symbols and
    // "=". The bits past the input stay zero.
    if (rest) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<Bytes> b64Decode(std::string_view text) {
    // Unpadded or truncated text is refused. Empty text passes and gives empty bytes.
    if (text.size() % 4) return std::nullopt;
    size_t pad = 0;
    // Only trailing '=' count as padding. A lone "=" cannot reach here, because its size is not a
    // multiple of 4.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    // The padded last group is held back for the step below, so the loop only decodes whole
    // 4-symbol groups.
    const size_t full = text.size() - (pad ? 4 : 0);
    for (size_t i = 0; i < full; i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const uint8_t d = decodeTable[static_cast<uint8_t>(text[i + k])];
            if (d == invalid) return std::nullopt;
            v = (v << 6) | d;
        }
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    if (pad) {
        // The last group: two or three symbols, then the padding.
        const std::string_view last = text.substr(full);
        uint32_t v = 0;
        for (size_t k = 0; k < 4 - pad; ++k) {
            const uint8_t d = decodeTable[static_cast<uint8_t>(last[k])];
            if (d == invalid) return std::nullopt;
            v |= uint32_t(d) << (18 - 6 * k);
        }
        // Bits below the last whole byte must be zero, so that each byte string has one text.
        if (v & (pad == 2 ? 0xFFFFu : 0xFFu)) return std::nullopt;
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (pad == 1) out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

std::string hexUpper(std::span<const uint8_t> data) { return hex(data, "0123456789ABCDEF"); }
std::string hexLower(std::span<const uint8_t> data) { return hex(data, "0123456789abcdef"); }

}  // namespace crypto
