// UTF-8 and UTF-16 helpers with one rule everywhere: a byte that does not start a valid UTF-8
// sequence is read as U+FFFD and consumes exactly that byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qa::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[pos] and advances pos (by 1 for an invalid byte).
char32_t decode(std::string_view s, size_t& pos);
// Length of the valid UTF-8 sequence starting at s[pos], or 0 if the byte there is invalid.
size_t validLength(std::string_view s, size_t pos);
void append(std::string& out, char32_t cp);
// The text with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);
std::u16string toUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view s);

}  // namespace qa::utf
