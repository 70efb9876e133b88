// kernel32 as the component uses it: the thread's last error and the system's message texts.
#include <cstdlib>
#include <cstring>

#include "ops.hpp"

namespace certstore::standin {

namespace {

// Reported when systemText has no text for the requested code.
constexpr DWORD kErrorMrMidNotFound = 317;

// The system's texts for the codes the stand-in reports, as Windows words them.
const char* systemText(DWORD code) {
    // Gives a static string ending in the CRLF that Windows puts on system messages, or null for
    // any code not listed here.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.\r\n";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.\r\n";
        case ERROR_INVALID_HANDLE:
            return "The handle is invalid.\r\n";
        case kErrorReadFault:
            return "The system cannot read from the specified device.\r\n";
        case ERROR_INVALID_PASSWORD:
            return "The specified network password is not correct.\r\n";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.\r\n";
        case ERROR_MORE_DATA:
            return "More data is available.\r\n";
        case E_INVALIDARG:
            return "The parameter is incorrect.\r\n";
        case NTE_BAD_UID:
            return "Bad UID.\r\n";
        case NTE_BAD_HASH:
            return "Bad Hash.\r\n";
        case NTE_BAD_KEY:
            return "Bad Key.\r\n";
        case NTE_BAD_DATA:
            return "Bad Data.\r\n";
        case NTE_BAD_ALGID:
            return "Invalid algorithm specified.\r\n";
        case NTE_BAD_FLAGS:
            return "Invalid flags specified.\r\n";
        case kNteBadType:
            return "Invalid type specified.\r\n";
        case kNteNoKey:
            return "Key does not exist.\r\n";
        case kNteBadProvider:
            return "Invalid provider specified.\r\n";
        case kNteBadPublicKey:
            return "Provider's public key is invalid.\r\n";
        case NTE_BAD_KEYSET:
            return "Keyset does not exist\r\n";
        case NTE_USER_CANCELLED:
            return "The action was cancelled by the user.\r\n";
        case CRYPT_E_BAD_ENCODE:
            return "An error occurred during encode or decode operation.\r\n";
        case CRYPT_E_NOT_FOUND:
            return "Cannot find object or property.\r\n";
        case CRYPT_E_EXISTS:
            return "The object or property already exists.\r\n";
        case CRYPT_E_NO_KEY_PROPERTY:
            return "Cannot find the certificate and private key for decryption.\r\n";
        case SCARD_E_NO_SMARTCARD:
            return "The operation requires a Smart Card, but no Smart Card is currently in the device.\r\n";
        case SCARD_W_CANCELLED_BY_USER:
            return "The action was cancelled by the user.\r\n";
        default:
            return nullptr;
    }
}

}  // namespace

// Both calls go through the one slot that lastError() returns, so a value set here is the value
// getLastError reads back.
DWORD getLastError() { return lastError(); }
void setLastError(DWORD code) { lastError() = code; }

// Supports only the allocate-from-system form. Here buffer is really the address of a char
// pointer, and that pointer receives a new malloc block holding the text.
DWORD formatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD, va_list*) {
    const DWORD needed = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
    // Both flags must be set. Any other use fails with zero characters, which is how
    // FormatMessageA reports failure.
    if ((flags & needed) != needed || !buffer) return failWith(ERROR_INVALID_PARAMETER, DWORD{0});
    const char* text = systemText(id);
    // An unknown code also returns zero and leaves the caller's pointer untouched.
    if (!text) return failWith(kErrorMrMidNotFound, DWORD{0});
    const size_t n = std::strlen(text);
    // The caller frees the block with LocalFree.
    auto* block = static_cast<char*>(std::malloc(n + 1));
    // Running out of memory is reported like the other failures, with zero characters.
    if (!block) return failWith(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    std::memcpy(block, text, n + 1);
    *reinterpret_cast<char**>(buffer) = block;
    // The count leaves out the terminating NUL: "Access is denied.\r\n" gives 19.
    return static_cast<DWORD>(n);
}

// Frees a block from formatMessageA with free, to match its malloc. The null return is LocalFree's
// way of saying it succeeded.
HLOCAL localFree(HLOCAL p) {
    std::free(p);
    return nullptr;
}

}  // namespace certstore::standin
