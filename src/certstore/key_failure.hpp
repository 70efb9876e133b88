// Failures of keys and tokens in the product's own terms. Every certificate source says what went
// wrong with a key or its token in these words, whatever its platform calls it (a Windows status, a
// PKCS#11 return value, an NSS error), and the host answers from them with one table
// (host/falhas.hpp).
#pragma once

#include <optional>
#include <string>

#include "common/erro.hpp"

namespace certstore {

enum class KeyFailure {
    cancelled,        // the user cancelled the PIN entry, in a dialog or on the token's PIN pad
    wrongPin,         // the token refused the PIN
    pinBlocked,       // the PIN is locked after too many wrong tries
    pinExpired,       // the token wants a new PIN before it signs again
    tokenAbsent,      // no token or card, or no reader or card service to reach one
    tokenRemoved,     // the token was there when listed and is gone now
    keyMissing,       // the certificate's private key is not where it was
    timedOut,         // the token did not answer in time
    tokenStuck,       // an earlier operation on the token never returned; nothing more is sent to it
    providerFailure,  // anything else the provider reported: the error's text is the detail
};

// Offered by errors that know which key failure they stand for. A search along an error's chain
// stops at the first one (keyFailureOf).
class KeyFailureCarrier {
public:
    virtual ~KeyFailureCarrier() = default;
    // The failure, or nullopt when this error carries a platform value that no entry names.
    virtual std::optional<KeyFailure> keyFailure() const = 0;
};

// An error that says which key failure it is. It adds no text of its own and unwraps to its
// detail, the error the provider gave.
class KeyFailureError final : public qa::ErrorValue, public KeyFailureCarrier {
public:
    KeyFailureError(KeyFailure kind, qa::Error detail) : kind_(kind), detail_(std::move(detail)) {}
    std::optional<KeyFailure> keyFailure() const override { return kind_; }
    std::string text() const override { return qa::errorText(detail_); }
    qa::Error unwrap() const override { return detail_; }

private:
    KeyFailure kind_;
    qa::Error detail_;
};

// `detail` marked as the failure `kind`.
qa::Error keyFailure(KeyFailure kind, qa::Error detail);
// A plain message marked as the failure `kind`.
qa::Error keyFailure(KeyFailure kind, std::string message);

// The failure named by the first carrier along the chain of `e`, outermost first; nullopt when
// there is none or when that carrier names none.
std::optional<KeyFailure> keyFailureOf(const qa::Error& e);

}  // namespace certstore
