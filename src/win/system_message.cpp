/*
 * Turns a Windows error code into UTF-8 text: FormatMessageW allocates the message, the text is
 * trimmed at its end, and an empty result falls back to the code in decimal.
 */
#include "win/system_message.hpp"

#include "win/handles.hpp"
#include "win/text.hpp"

namespace qa::win {

std::string systemMessage(DWORD code, HMODULE module) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With a module, its message table is searched before the system's.
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    wchar_t* texto = nullptr;
    // With ALLOCATE_BUFFER the buffer argument receives the address of the system's block.
    const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    const UniqueLocal bloco(texto);
    std::wstring_view v;
    // On failure n is 0, the view stays empty and the decimal fallback is used.
    if (n > 0 && texto != nullptr) v = std::wstring_view(texto, n);
    while (!v.empty() && (v.back() == L'\r' || v.back() == L'\n' || v.back() == L' ')) v.remove_suffix(1);
    if (v.empty()) return "erro " + std::to_string(code);
    return narrow(v);
}

}  // namespace qa::win
