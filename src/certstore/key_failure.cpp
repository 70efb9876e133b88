/*
 * Marks an error with a key failure by wrapping it in a KeyFailureError, and reads the mark back
 * by walking the error's unwrap chain.
 */
#include "certstore/key_failure.hpp"

namespace certstore {

qa::Error keyFailure(KeyFailure kind, qa::Error detail) {
    return std::make_shared<KeyFailureError>(kind, std::move(detail));
}

qa::Error keyFailure(KeyFailure kind, std::string message) {
    return keyFailure(kind, qa::plainError(std::move(message)));
}

std::optional<KeyFailure> keyFailureOf(const qa::Error& e) {
    // The walk stops at the first carrier even when that carrier names no failure, so a carrier
    // further in is never reached.
    for (qa::Error cur = e; cur; cur = cur->unwrap()) {
        if (const auto* c = dynamic_cast<const KeyFailureCarrier*>(cur.get())) return c->keyFailure();
    }
    return std::nullopt;
}

}  // namespace certstore
