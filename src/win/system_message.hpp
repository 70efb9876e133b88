// The system's text for a Windows error code, as the host's own messages quote it.
#pragma once

#include <windows.h>

#include <string>

namespace qa::win {

// The message for `code` in the user's language, without the line break it ends with. Codes of a
// module's own (WinHTTP's 12xxx) are looked up in `module` first when one is given. When the system
// has no text: "erro N", N in decimal.
std::string systemMessage(DWORD code, HMODULE module = nullptr);

}  // namespace qa::win
