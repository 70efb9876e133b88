// Process entry on Windows: hands the arguments after the program path, as UTF-8, to the command
// table.

#include <string>
#include <vector>

#include "host/entrada.hpp"
#include "win/system_dll.hpp"
#include "win/text.hpp"

int wmain(int argc, wchar_t** argv) {
    // The current folder leaves the DLL search of the whole process: a DLL planted where the
    // browser happened to start the host is never loaded. The search is otherwise the standard one,
    // so that the providers of tokens and cloud keys that CryptoAPI and CNG load still find the
    // DLLs installed with them. The host's own loads name the system folder (win/system_dll.hpp);
    // the executable imports only kernel32 and the C runtime.
    qa::win::removeCurrentFolderFromDllSearch();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(qa::win::narrow(argv[i]));
    return host::principal(args);
}
