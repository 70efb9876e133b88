// Holds a file open the way another process would, for the installer tests under Wine:
//
//   segurar_arquivo.exe <file> <leitura|exclusivo> <seconds>
//
// "leitura" opens it for reading sharing only reading and deletion, as Windows holds the exe of a
// running process (it can be renamed, not overwritten); "exclusivo" shares nothing. Prints
// "segurando" once the file is open, then keeps it open for the given seconds (the test usually ends
// it sooner). Exit status 0, or 1 when the file could not be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("uso: segurar_arquivo <arquivo> <leitura|exclusivo> <segundos>\n", stderr);
        return 2;
    }
    const std::wstring modo = argv[2];
    DWORD partilha = 0;
    if (modo == L"leitura") {
        partilha = FILE_SHARE_READ | FILE_SHARE_DELETE;
    } else if (modo != L"exclusivo") {
        std::fputs("modo: leitura ou exclusivo\n", stderr);
        return 2;
    }
    const DWORD segundos = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    HANDLE f = CreateFileW(argv[1], GENERIC_READ, partilha, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateFileW: %lu\n", GetLastError());
        return 1;
    }
    std::fputs("segurando\n", stdout);
    std::fflush(stdout);
    Sleep(segundos * 1000);
    CloseHandle(f);
    return 0;
}
