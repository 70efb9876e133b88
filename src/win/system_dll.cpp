/*
 * Confines DLL loading to the system folder, both for the process's later searches and for each
 * system DLL loaded by name.
 */
#include "win/system_dll.hpp"

namespace qa::win {

bool removeCurrentFolderFromDllSearch() {
    wchar_t sistema[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(sistema, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return false;
    return SetDllDirectoryW(sistema) != FALSE;
}

HMODULE systemDll(const wchar_t* dll) { return LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace qa::win
