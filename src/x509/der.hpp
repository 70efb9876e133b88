// A small reader of DER: one tag-length-value element at a time over a byte span, never reading
// outside it. Only single-byte tags and definite lengths are understood, which is all a certificate
// uses. And the few writers the CMS encoder builds its elements with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/erro.hpp"

namespace x509::der {

namespace tag {
inline constexpr uint8_t boolean = 0x01;
inline constexpr uint8_t integer = 0x02;
inline constexpr uint8_t bitString = 0x03;
inline constexpr uint8_t octetString = 0x04;
inline constexpr uint8_t null = 0x05;
inline constexpr uint8_t oid = 0x06;
inline constexpr uint8_t utf8String = 0x0C;
inline constexpr uint8_t numericString = 0x12;
inline constexpr uint8_t printableString = 0x13;
inline constexpr uint8_t teletexString = 0x14;
inline constexpr uint8_t ia5String = 0x16;
inline constexpr uint8_t utcTime = 0x17;
inline constexpr uint8_t generalizedTime = 0x18;
inline constexpr uint8_t visibleString = 0x1A;
inline constexpr uint8_t universalString = 0x1C;
inline constexpr uint8_t bmpString = 0x1E;
inline constexpr uint8_t sequence = 0x30;
inline constexpr uint8_t set = 0x31;
// Context-specific, constructed: [n] EXPLICIT.
constexpr uint8_t explicitTag(unsigned n) { return static_cast<uint8_t>(0xA0 | n); }
// Context-specific, primitive: [n] IMPLICIT of a primitive type.
constexpr uint8_t implicitTag(unsigned n) { return static_cast<uint8_t>(0x80 | n); }
}  // namespace tag

// One element: its tag byte, its content, and the whole encoding (tag, length, content).
struct Element {
    uint8_t tag = 0;
    std::span<const uint8_t> content;
    std::span<const uint8_t> whole;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    bool empty() const { return pos_ >= data_.size(); }
    // The tag of the next element, or nullopt at the end.
    std::optional<uint8_t> peekTag() const;

    // Reads the next element, whatever its tag.
    qa::Result<Element> next();
    // Reads the next element and requires its tag; `what` names it in the error.
    qa::Result<Element> expect(uint8_t tag, std::string_view what);
    // Reads the next element only when it carries the tag; nullopt (nothing consumed) otherwise.
    qa::Result<std::optional<Element>> optional(uint8_t tag);
    // An error unless every byte was read; `what` names the enclosing structure.
    qa::Result<void> finish(std::string_view what) const;

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Content readers. Each checks the encoding and says what is wrong.

// An INTEGER's content must be at least one byte and use the fewest bytes (DER).
qa::Result<void> checkInteger(std::span<const uint8_t> content);
// A non-negative INTEGER that fits in 64 bits.
qa::Result<uint64_t> smallUnsigned(std::span<const uint8_t> content);
// A BOOLEAN: one byte, any non-zero value read as true.
qa::Result<bool> boolean(std::span<const uint8_t> content);
// A BIT STRING: the count of unused bits (0 to 7, 0 when empty) and the bytes.
struct BitString {
    unsigned unusedBits = 0;
    std::span<const uint8_t> bytes;
};
qa::Result<BitString> bitString(std::span<const uint8_t> content);
// An OBJECT IDENTIFIER in dotted decimal; arcs of any size.
qa::Result<std::string> oidText(std::span<const uint8_t> content);
// A UTCTime or GeneralizedTime as seconds since 1970-01-01T00:00:00Z.
qa::Result<int64_t> time(uint8_t tag, std::span<const uint8_t> content);

// Whether the tag is one of the character-string types that `stringText` decodes.
bool isStringTag(uint8_t tag);
// A character string as UTF-8. Undecodable units become U+FFFD; nothing fails.
std::string stringText(uint8_t tag, std::span<const uint8_t> content);

// Appends a tag and a DER length.
void appendHeader(qa::Bytes& out, uint8_t tag, size_t length);
// Appends one whole element: tag, DER length, content.
void appendElement(qa::Bytes& out, uint8_t tag, std::span<const uint8_t> content);
// One whole element.
qa::Bytes element(uint8_t tag, std::span<const uint8_t> content);

// The content of an OBJECT IDENTIFIER written in dotted decimal: at least two arcs, each decimal
// digits without a leading zero, the first 0, 1 or 2 (under 0 and 1 the second at most 39), every
// arc below 2^64 (the second below 2^64 - 80). The error says what is wrong.
qa::Result<qa::Bytes> oidContent(std::string_view dotted);
// The whole OBJECT IDENTIFIER element of an OID the program itself names; a malformed constant
// is a programming error and stops the program.
qa::Bytes oid(std::string_view dotted);
// Whether every character may stand in a PrintableString.
bool isPrintable(std::string_view text);

}  // namespace x509::der
