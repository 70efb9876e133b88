#include "win/text.hpp"

#include "common/utf.hpp"

namespace qa::win {

// wchar_t is a UTF-16 unit on Windows: the same bits as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide(std::string_view utf8) {
    const std::u16string u = utf::toUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
    return utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace qa::win
