// UTF-8 and the UTF-16 of the Windows "W" calls. Invalid UTF-8 bytes and unpaired surrogates become
// U+FFFD, as in common/utf.hpp.
#pragma once

#include <string>
#include <string_view>

namespace qa::win {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace qa::win
