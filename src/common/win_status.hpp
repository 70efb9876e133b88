// Windows status codes by name, as the unsigned 32-bit values that GetLastError, the CNG calls and
// HRESULTs give. Portable: it needs no <windows.h>, so the Windows source's classification of signing
// failures, the Linux stand-in of the certificate store and the tests all read the same names on
// both builds. The names are the SDK's in camel case with a k prefix (kNteBadKeyset for
// NTE_BAD_KEYSET): the SDK's own spellings are macros once <windows.h> is in, and a header that may
// be included beside it cannot reuse them. src/certstore/windows/sdk_check_windows.cpp checks every value
// against the SDK at compile time.
#pragma once

#include <cstdint>

namespace qa::winstatus {

// HRESULT_FROM_WIN32: a Win32 error code in the form of an HRESULT of facility 7.
constexpr uint32_t fromWin32(uint32_t code) { return code == 0 ? 0 : (code & 0xFFFF) | 0x80070000; }

// Win32 error codes.
inline constexpr uint32_t kErrorSuccess = 0;                 // ERROR_SUCCESS
inline constexpr uint32_t kErrorFileNotFound = 2;            // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kErrorAccessDenied = 5;            // ERROR_ACCESS_DENIED
inline constexpr uint32_t kErrorInvalidHandle = 6;           // ERROR_INVALID_HANDLE
inline constexpr uint32_t kErrorNotEnoughMemory = 8;         // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kErrorInvalidPassword = 86;        // ERROR_INVALID_PASSWORD
inline constexpr uint32_t kErrorInvalidParameter = 87;       // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kErrorModNotFound = 126;           // ERROR_MOD_NOT_FOUND
inline constexpr uint32_t kErrorProcNotFound = 127;          // ERROR_PROC_NOT_FOUND
inline constexpr uint32_t kErrorMoreData = 234;              // ERROR_MORE_DATA
inline constexpr uint32_t kErrorMrMidNotFound = 317;         // ERROR_MR_MID_NOT_FOUND
inline constexpr uint32_t kErrorCancelled = 1223;            // ERROR_CANCELLED
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;  // ERROR_INVALID_WINDOW_HANDLE

// Generic HRESULTs.
inline constexpr uint32_t kEInvalidArg = 0x80070057;  // E_INVALIDARG

// CryptoAPI and CNG providers.
inline constexpr uint32_t kNteBadUid = 0x80090001;            // NTE_BAD_UID
inline constexpr uint32_t kNteBadHash = 0x80090002;           // NTE_BAD_HASH
inline constexpr uint32_t kNteBadKey = 0x80090003;            // NTE_BAD_KEY
inline constexpr uint32_t kNteBadData = 0x80090005;           // NTE_BAD_DATA
inline constexpr uint32_t kNteBadAlgid = 0x80090008;          // NTE_BAD_ALGID
inline constexpr uint32_t kNteBadFlags = 0x80090009;          // NTE_BAD_FLAGS
inline constexpr uint32_t kNteBadType = 0x8009000A;           // NTE_BAD_TYPE
inline constexpr uint32_t kNteNoKey = 0x8009000D;             // NTE_NO_KEY
inline constexpr uint32_t kNteBadProvider = 0x80090013;       // NTE_BAD_PROVIDER
inline constexpr uint32_t kNteBadPublicKey = 0x80090015;      // NTE_BAD_PUBLIC_KEY
inline constexpr uint32_t kNteBadKeyset = 0x80090016;         // NTE_BAD_KEYSET
inline constexpr uint32_t kNteInvalidHandle = 0x80090026;     // NTE_INVALID_HANDLE
inline constexpr uint32_t kNteInvalidParameter = 0x80090027;  // NTE_INVALID_PARAMETER
inline constexpr uint32_t kNteBufferTooSmall = 0x80090028;    // NTE_BUFFER_TOO_SMALL
inline constexpr uint32_t kNteNotSupported = 0x80090029;      // NTE_NOT_SUPPORTED
inline constexpr uint32_t kNteUserCancelled = 0x80090036;     // NTE_USER_CANCELLED

// Certificates and stores.
inline constexpr uint32_t kCryptEBadEncode = 0x80092002;      // CRYPT_E_BAD_ENCODE
inline constexpr uint32_t kCryptENotFound = 0x80092004;       // CRYPT_E_NOT_FOUND
inline constexpr uint32_t kCryptEExists = 0x80092005;         // CRYPT_E_EXISTS
inline constexpr uint32_t kCryptENoKeyProperty = 0x8009200B;  // CRYPT_E_NO_KEY_PROPERTY

// Smart cards and their readers.
inline constexpr uint32_t kScardETimeout = 0x8010000A;             // SCARD_E_TIMEOUT
inline constexpr uint32_t kScardENoSmartcard = 0x8010000C;         // SCARD_E_NO_SMARTCARD
inline constexpr uint32_t kScardEReaderUnavailable = 0x80100017;   // SCARD_E_READER_UNAVAILABLE
inline constexpr uint32_t kScardENoService = 0x8010001D;           // SCARD_E_NO_SERVICE
inline constexpr uint32_t kScardENoReadersAvailable = 0x8010002E;  // SCARD_E_NO_READERS_AVAILABLE
inline constexpr uint32_t kScardWUnresponsiveCard = 0x80100066;    // SCARD_W_UNRESPONSIVE_CARD
inline constexpr uint32_t kScardWUnpoweredCard = 0x80100067;       // SCARD_W_UNPOWERED_CARD
inline constexpr uint32_t kScardWResetCard = 0x80100068;           // SCARD_W_RESET_CARD
inline constexpr uint32_t kScardWRemovedCard = 0x80100069;         // SCARD_W_REMOVED_CARD
inline constexpr uint32_t kScardWWrongChv = 0x8010006B;            // SCARD_W_WRONG_CHV
inline constexpr uint32_t kScardWChvBlocked = 0x8010006C;          // SCARD_W_CHV_BLOCKED
inline constexpr uint32_t kScardWCancelledByUser = 0x8010006E;     // SCARD_W_CANCELLED_BY_USER

}  // namespace qa::winstatus
