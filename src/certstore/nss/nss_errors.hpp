// The mapping of NSS errors and of a token's PKCS#11 answers to errors of the source, marked with
// the key failure they stand for (certstore/key_failure.hpp) when there is one.
#pragma once

#include <optional>
#include <string>

#include "certstore/key_failure.hpp"
#include "certstore/nss/nss_api.hpp"
#include "common/erro.hpp"

#include <pkcs11.h>

namespace certstore::nss {

// An NSS error as text: "SEC_ERROR_BAD_PASSWORD (NSS's text)".
std::string nssErrorText(PRErrorCode code);

// The key failure an NSS error of a key or token stands for; nullopt for any other error, which
// reaches the user as the provider's failure with its text.
std::optional<KeyFailure> failureOf(PRErrorCode code);

// The error of a failed NSS call: "message: SEC_ERROR_… (NSS's text)", marked with the key failure
// it stands for when there is one.
qa::Error nssError(const std::string& message, PRErrorCode code);

// The name of a PKCS#11 return value, for the detail of a failure.
std::string ckrText(CK_RV rv);

// The key failure a token's answer stands for; nullopt for any other answer.
std::optional<KeyFailure> failureOfCkr(CK_RV rv);

// The error of a token's answer: "message: CKR_…", marked with the key failure it stands for.
qa::Error tokenError(const std::string& message, CK_RV rv);

// A token that did not answer within the time limit, and one whose earlier call never returned.
qa::Error timedOut(const std::string& token);
qa::Error stuckError(const std::string& token);

}  // namespace certstore::nss
