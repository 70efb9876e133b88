/*
 * Maps a Windows status to a KeyFailure through a switch on its whole 32-bit value. It also wraps
 * an error in a winStatusError when the error's innermost cause is a PlatformStatus, so that the
 * failure is read later from that wrapper's keyFailure().
 */
#include "certstore/windows/status_failures.hpp"

#include <memory>

#include "certstore/certstore.hpp"
#include "common/win_status.hpp"

namespace certstore {

std::optional<KeyFailure> classifyWindowsStatus(uint32_t status) {
    namespace st = qa::winstatus;
    switch (status) {
        case st::kErrorCancelled:
        case st::fromWin32(st::kErrorCancelled):
        case st::kNteUserCancelled:
        case st::kScardWCancelledByUser:
            return KeyFailure::cancelled;
        case st::kNteNoKey:
        case st::kNteBadKeyset:
        case st::kCryptENotFound:
            return KeyFailure::keyMissing;
        case st::kScardETimeout:
            return KeyFailure::timedOut;
        case st::kScardENoSmartcard:
        case st::kScardEReaderUnavailable:
        case st::kScardENoService:
        case st::kScardENoReadersAvailable:
        case st::kScardWUnresponsiveCard:
        case st::kScardWUnpoweredCard:
        case st::kScardWRemovedCard:
            return KeyFailure::tokenAbsent;
        case st::kScardWWrongChv:
            return KeyFailure::wrongPin;
        case st::kScardWChvBlocked:
            return KeyFailure::pinBlocked;
        default:
            return std::nullopt;
    }
}

qa::Error withWindowsStatus(qa::Error e) {
    if (!e) return e;
    const qa::Error cause = qa::innermost(e);
    // dynamic_cast gives null for a cause of any other type, and the error then goes back as it
    // came.
    const auto* status = dynamic_cast<const PlatformStatus*>(cause.get());
    if (!status) return e;
    const uint32_t code = status->Status();
    // The wrapper keeps the whole error, not just its cause, so its text and its unwrap chain stay
    // those of e.
    return std::make_shared<winStatusError>(std::move(e), code);
}

}  // namespace certstore
