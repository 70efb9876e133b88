// kernel32 as the component uses it: the thread's last error and the system's message texts.
#include <cstdlib>
#include <cstring>

#include "ops.hpp"

namespace certstore::standin {

namespace {

// The system's texts for the codes the stand-in reports, as Windows words them.
const char* systemText(DWORD code) {
    // Texts end in CRLF, as Windows gives them; distinct codes may share a text, such as
    // kErrorInvalidParameter and kEInvalidArg.
    switch (code) {
        case kErrorFileNotFound:
            return "The system cannot find the file specified.\r\n";
        case kErrorAccessDenied:
            return "Access is denied.\r\n";
        case kErrorInvalidHandle:
            return "The handle is invalid.\r\n";
        case kErrorReadFault:
            return "The system cannot read from the specified device.\r\n";
        case kErrorInvalidPassword:
            return "The specified network password is not correct.\r\n";
        case kErrorInvalidParameter:
            return "The parameter is incorrect.\r\n";
        case kErrorMoreData:
            return "More data is available.\r\n";
        case kEInvalidArg:
            return "The parameter is incorrect.\r\n";
        case kNteBadUid:
            return "Bad UID.\r\n";
        case kNteBadHash:
            return "Bad Hash.\r\n";
        case kNteBadKey:
            return "Bad Key.\r\n";
        case kNteBadData:
            return "Bad Data.\r\n";
        case kNteBadAlgid:
            return "Invalid algorithm specified.\r\n";
        case kNteBadFlags:
            return "Invalid flags specified.\r\n";
        case kNteBadType:
            return "Invalid type specified.\r\n";
        case kNteNoKey:
            return "Key does not exist.\r\n";
        case kNteBadProvider:
            return "Invalid provider specified.\r\n";
        case kNteBadPublicKey:
            return "Provider's public key is invalid.\r\n";
        case kNteBadKeyset:
            return "Keyset does not exist\r\n";
        case kNteUserCancelled:
            return "The action was cancelled by the user.\r\n";
        case kCryptEBadEncode:
            return "An error occurred during encode or decode operation.\r\n";
        case kCryptENotFound:
            return "Cannot find object or property.\r\n";
        case kCryptEExists:
            return "The object or property already exists.\r\n";
        case kCryptENoKeyProperty:
            return "Cannot find the certificate and private key for decryption.\r\n";
        case kScardENoSmartcard:
            return "The operation requires a Smart Card, but no Smart Card is currently in the device.\r\n";
        case kScardWCancelledByUser:
            return "The action was cancelled by the user.\r\n";
        // A code not listed has no text, which formatMessageA reports as kErrorMrMidNotFound.
        default:
            return nullptr;
    }
}

}  // namespace

// Both go through the reference lastError() returns, so a code set here is what the next
// getLastError reads.
DWORD getLastError() { return lastError(); }
void setLastError(DWORD code) { lastError() = code; }

// Only the allocate-from-system form is served; the source, language, size and argument parameters
// are ignored. Returns the character count without the terminator: for kErrorAccessDenied the text
// is 19 characters, so 20 bytes are allocated and 19 returned.
DWORD formatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD, va_list*) {
    const DWORD needed = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
    // Without both flags, or without a place to put the block's address, nothing is allocated and
    // the call fails with kErrorInvalidParameter.
    if ((flags & needed) != needed || !buffer) return failWith(kErrorInvalidParameter, DWORD{0});
    const char* text = systemText(id);
    if (!text) return failWith(kErrorMrMidNotFound, DWORD{0});
    const size_t n = std::strlen(text);
    // The caller frees the block with LocalFree.
    auto* block = static_cast<char*>(std::malloc(n + 1));
    if (!block) return failWith(kErrorNotEnoughMemory, DWORD{0});
    std::memcpy(block, text, n + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(n);
}

// Blocks handed out by formatMessageA come from malloc, so free releases them; nullptr is what
// LocalFree returns on success.
HLOCAL localFree(HLOCAL p) {
    std::free(p);
    return nullptr;
}

}  // namespace certstore::standin
