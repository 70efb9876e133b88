// The owning types of the Windows handles that the program opens, one per kind, over the generic
// qa::UniqueHandle. Each releases through the same call that the kind's documentation names.
#pragma once

#include <windows.h>

#include "common/unique_handle.hpp"
#include "win/system_calls.hpp"

namespace qa::win {

namespace release {
inline void kernel(HANDLE h) { CloseHandle(h); }
inline void localMemory(wchar_t* p) { LocalFree(p); }
inline void registryKey(HKEY k) { advapi32().RegCloseKey(k); }
inline void internet(HINTERNET h) { winhttp().WinHttpCloseHandle(h); }
inline void algorithm(BCRYPT_ALG_HANDLE h) { bcrypt().BCryptCloseAlgorithmProvider(h, 0); }
inline void hash(BCRYPT_HASH_HANDLE h) { bcrypt().BCryptDestroyHash(h); }
inline void key(BCRYPT_KEY_HANDLE h) { bcrypt().BCryptDestroyKey(h); }
}  // namespace release

// Kernel calls give either null or INVALID_HANDLE_VALUE for "no handle", depending on the call.
inline bool validKernelHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

using UniqueKernelHandle = UniqueHandle<HANDLE, release::kernel, validKernelHandle>;
using UniqueLocal = UniqueHandle<wchar_t*, release::localMemory>;
using UniqueRegKey = UniqueHandle<HKEY, release::registryKey>;
using UniqueInternet = UniqueHandle<HINTERNET, release::internet>;
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, release::algorithm>;
using UniqueBcryptHash = UniqueHandle<BCRYPT_HASH_HANDLE, release::hash>;
using UniqueBcryptKey = UniqueHandle<BCRYPT_KEY_HANDLE, release::key>;

}  // namespace qa::win
