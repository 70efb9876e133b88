/*
 * Turns failed platform calls into error values and converts text between UTF-8 and UTF-16. Every
 * platform call goes through calls(), so a test that replaces GetLastError, FormatMessageA or
 * LocalFree changes what these helpers return. checkError, lastError and checkStatus build the
 * errors. ErrorCode and hasCode read back the status they carry, looking only at the innermost
 * cause. errCode::text gets the system's wording from errMsg and releases it through
 * UniqueLocalText.
 */
#include "certstore/windows/errors.hpp"

#include <cstdio>
#include <cstring>

#include "certstore/windows/calls.hpp"
#include "certstore/windows/handles.hpp"
#include "common/utf.hpp"

namespace certstore {

namespace {

// The input limit in bytes, 2^29, checked before any conversion or allocation.
constexpr size_t kMaxUtf16Input = size_t{1} << 29;
// wideToString stops after this many units even when no NUL has been met.
constexpr size_t kMaxWideRead = 1024;

[[noreturn]] void outOfMemory() {
    std::fputs("out of memory\n", stderr);
    std::abort();
}

}  // namespace


char* errMsg(uint32_t code) {
    char* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    // The language id built by hand: the sublanguage sits above the 10-bit primary-language field.
    const DWORD lang = (SUBLANG_DEFAULT << 10) | LANG_NEUTRAL;
    // With ALLOCATE_BUFFER the buffer argument receives the address of the system's block.
    const DWORD n =
        calls().FormatMessageA(flags, nullptr, code, lang, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    // Zero means failure; a block set anyway is released so that null is the only failure result.
    if (n == 0) {
        if (buffer) calls().LocalFree(buffer);
        return nullptr;
    }
    return buffer;
}

std::string errCode::text() const {
    const auto code = static_cast<uint32_t>(value);
    char head[32];
    if (UniqueLocalText msg{errMsg(code)}) {
        // For code 5 with system text this gives "Error: 5 " followed by that text; 32 bytes hold
        // the longest form, "Error: FFFFFFFF ".
        std::snprintf(head, sizeof head, "Error: %X ", code);
        std::string out = head;
        out += msg.get();  // the system's ANSI bytes, line break included
        return out;
    }
    std::snprintf(head, sizeof head, "Error %X", code);
    return head;
}

std::string securityStatus::text() const {
    // The stored value was sign-extended, so the cast restores the sign: a status of -5 prints
    // "SECURITY_STATUS -5".
    return "SECURITY_STATUS " + std::to_string(static_cast<int64_t>(value));
}

qa::Error checkError(std::string message) {
    const DWORD code = calls().GetLastError();
    // A last-error value of 0 counts as no error, even after a call that reported failure.
    if (code == 0) return nullptr;
    return qa::wrapError(std::move(message), std::make_shared<errCode>(uint64_t{code}));
}

qa::Error lastError(std::string message) {
    if (auto e = checkError(message)) return e;
    return qa::plainError(std::move(message));
}

qa::Error checkStatus(int32_t status) {
    if (status == 0) return nullptr;
    // Widening through int64_t sign-extends; Status() truncates back to the same 32 bits.
    return std::make_shared<securityStatus>(static_cast<uint64_t>(static_cast<int64_t>(status)));
}

ErrorCodeResult ErrorCode(const qa::Error& e) {
    const qa::Error inner = qa::innermost(e);
    if (auto c = dynamic_cast<const errCode*>(inner.get())) return {static_cast<uint32_t>(c->value), true};
    if (auto s = dynamic_cast<const securityStatus*>(inner.get()))
        return {static_cast<uint32_t>(s->value), true};
    return {0, false};
}

bool hasCode(const qa::Error& e, uint32_t code) {
    const ErrorCodeResult r = ErrorCode(e);
    return r.found && r.code == code;
}

qa::Result<HeapBlock<char16_t>> stringToUTF16(std::string_view text) {
    if (text.size() > kMaxUtf16Input) return qa::fail(qa::plainError("string too long"));
    const std::u16string units = qa::utf::toUtf16(text);
    // calloc zeroes the block, so the extra unit past the copied ones is the terminating NUL.
    auto* block = static_cast<char16_t*>(std::calloc(units.size() + 1, sizeof(char16_t)));
    if (!block) outOfMemory();
    std::memcpy(block, units.data(), units.size() * sizeof(char16_t));
    return HeapBlock<char16_t>(block);
}

std::string wideToString(const char16_t* wide) {
    if (!wide) return {};
    size_t n = 0;
    char16_t seen = 0;  // every unit's bits together: under 0x80 when all of them are ASCII
    while (n < kMaxWideRead && wide[n] != 0) seen |= wide[n++];
    // An all-ASCII text (the providers' names) is one byte per unit.
    if (seen < 0x80) return std::string(wide, wide + n);
    return qa::utf::fromUtf16(std::u16string_view(wide, n));
}

}  // namespace certstore
