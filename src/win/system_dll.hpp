// Functions of system DLLs, bound by name on first use. The DLL is loaded from the system folder
// only, never from beside the executable or the current folder, so a DLL of the same name planted
// there is never used (an activation context still redirects comctl32 to version 6 first). A DLL
// once loaded stays loaded for the life of the process.
#pragma once

#include <windows.h>

#include <type_traits>

namespace qa::win {

// The module of a system DLL, loaded from the system folder; null when it cannot be loaded, with
// the thread's last error saying why.
HMODULE systemDll(const wchar_t* dll);

// Takes the current folder out of the DLL search of the whole process, leaving the rest of the
// standard search as it is: DLLs that a provider of tokens or cloud keys loads from its own folder
// or through PATH still load, a DLL planted in the folder the process was started in does not.
// The folder is replaced by the system folder, which the standard search visits right after it
// anyway; an empty name would say the same on Windows, but Wine keeps the current folder for it.
bool removeCurrentFolderFromDllSearch();

// The address of `name` in the system DLL, or null (the thread's last error says why).
template <class F>
F systemFunction(const wchar_t* dll, const char* name) {
    const HMODULE m = systemDll(dll);
    if (m == nullptr) return nullptr;
    // Through void(*)(), the one function-pointer type that converts to any other without a warning.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

namespace detail {

// Stands in for a function that could not be bound: sets ERROR_PROC_NOT_FOUND and returns what
// the callers read as a failure: FALSE or 0, a null pointer, or for a LONG status (LSTATUS,
// NTSTATUS, SECURITY_STATUS, HRESULT) the negative HRESULT of ERROR_PROC_NOT_FOUND, which each of
// those kinds reads as an error.
template <class F>
struct Failing;

template <class R, class... A>
struct Failing<R (*)(A...)> {
    static R WINAPI call(A...) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        if constexpr (std::is_same_v<R, LONG>) {
            return static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
        } else if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }
};

}  // namespace detail

// As systemFunction, but never null: a function that cannot be bound is replaced by one that fails
// as described above, so callers need only the failure handling they already have.
template <class F>
F systemFunctionOrFailing(const wchar_t* dll, const char* name) {
    if (const F f = systemFunction<F>(dll, name)) return f;
    return &detail::Failing<F>::call;
}

// A designated initialiser of a call table: the member named after the function, bound to the
// function of that name in the DLL (or to a stand-in that fails).
#define QA_BIND_SYSTEM(dll, fn) .fn = ::qa::win::systemFunctionOrFailing<decltype(&::fn)>(dll, #fn)

}  // namespace qa::win
