// The Windows types, constants and calling convention seen by the certificate-access code: the
// SDK's on Windows, our own declarations (win_decl.hpp) elsewhere. Code of this component writes
// the SDK names unqualified inside namespace certstore and compiles on both.
#pragma once

#ifdef _WIN32
// <windows.h> first: the others build on its types.
#include <windows.h>

#include <ncrypt.h>
#include <wincrypt.h>
#define QA_WINAPI WINAPI
#else
#include "certstore/windows/win_decl.hpp"
#define QA_WINAPI
namespace certstore {
using namespace certstore::decl;
}
#endif

#include <cstdint>

namespace certstore {

// Status values as unsigned 32-bit numbers. The SDK spells several as signed HRESULTs; comparing
// against these avoids sign-conversion noise on Windows.
constexpr uint32_t status(long long v) { return static_cast<uint32_t>(v); }

}  // namespace certstore
