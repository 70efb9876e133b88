// Process entry: hands the arguments after the program path, as UTF-8, to the command table.
#include <string>
#include <vector>

#include "host/entrada.hpp"

#ifdef _WIN32
#include <windows.h>

#include "common/utf.hpp"

int wmain(int argc, wchar_t** argv) {
    // DLLs loaded from here on come from the system folder only, never from beside the executable
    // or the current folder (an activation context still redirects comctl32 to version 6).
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(qa::utf::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
    }
    return host::principal(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return host::principal(args);
}
#endif
