// Error values that carry a Windows status, the helpers that make errors from a failed platform
// call, and the conversions between UTF-8 text and NUL-terminated UTF-16.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "certstore/certstore.hpp"

namespace certstore {

// A Win32 error code as the thread's last-error value gives it, zero-extended.
class errCode final : public qa::ErrorValue, public PlatformStatus {
public:
    explicit errCode(uint64_t value) : value(value) {}
    // "Error: %X <system text>" or, when the system has no text, "Error %X".
    std::string text() const override;
    uint32_t Status() const override { return static_cast<uint32_t>(value); }
    const uint64_t value;
};

// A CNG SECURITY_STATUS, sign-extended to 64 bits.
class securityStatus final : public qa::ErrorValue, public PlatformStatus {
public:
    explicit securityStatus(uint64_t value) : value(value) {}
    // "SECURITY_STATUS %d" of the status as a signed number.
    std::string text() const override;
    uint32_t Status() const override { return static_cast<uint32_t>(value); }
    const uint64_t value;
};

// A block of the run-time heap, released with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using HeapBlock = std::unique_ptr<T, FreeDeleter>;

// The system's ANSI text for a code, in a buffer that the caller releases with LocalFree; null when
// the system has none.
char* errMsg(uint32_t code);

// The last-error value wrapped in `message`, or null when the last-error value is 0.
qa::Error checkError(std::string message);
// As checkError, but a last-error value of 0 gives the plain message: never null.
qa::Error lastError(std::string message);
// Null for ERROR_SUCCESS, otherwise a securityStatus of the status.
qa::Error checkStatus(int32_t status);

// The Windows status carried by the innermost cause of an error, if it is one.
struct ErrorCodeResult {
    uint32_t code;
    bool found;
};
ErrorCodeResult ErrorCode(const qa::Error&);

// Whether the innermost cause of `e` carries exactly this status.
bool hasCode(const qa::Error& e, uint32_t code);

// UTF-8 text as NUL-terminated UTF-16 in a calloc'd block; invalid bytes become U+FFFD. Texts
// longer than 2^29 bytes are refused with "string too long".
qa::Result<HeapBlock<char16_t>> stringToUTF16(std::string_view text);
// A NUL-terminated UTF-16 string, read up to 1024 units, as UTF-8; null gives the empty text.
std::string wideToString(const char16_t* wide);

}  // namespace certstore
