#include "certstore/nss/nss_errors.hpp"

#include <cstdio>

namespace certstore::nss {

// An NSS error as text: "SEC_ERROR_BAD_PASSWORD (NSS's text)".
std::string nssErrorText(PRErrorCode code) {
    const char* name = api()->PR_ErrorToName(code);
    const char* text = api()->PR_ErrorToString(code, 0);
    std::string t = name ? name : "erro " + std::to_string(code) + " do NSS";
    if (text && *text) t += std::string(" (") + text + ")";
    return t;
}

// The key failure an NSS error of a key or token stands for; nullopt for any other error, which
// reaches the user as the provider's failure with its text. Signing and logging in happen on a
// token that the latest listing saw, so a token NSS no longer finds was removed since.
std::optional<KeyFailure> failureOf(PRErrorCode code) {
    switch (code) {
        case SEC_ERROR_BAD_PASSWORD:
            return KeyFailure::wrongPin;
        case SEC_ERROR_LOCKED_PASSWORD:
            return KeyFailure::pinBlocked;
        case SEC_ERROR_EXPIRED_PASSWORD:
            return KeyFailure::pinExpired;
        case SEC_ERROR_NO_TOKEN:
            return KeyFailure::tokenRemoved;
        case SEC_ERROR_NO_KEY:
            return KeyFailure::keyMissing;
        default:
            return std::nullopt;
    }
}

// The error of a failed NSS call: "message: SEC_ERROR_… (NSS's text)", marked with the key failure
// it stands for when there is one.
qa::Error nssError(const std::string& message, PRErrorCode code) {
    qa::Error e = qa::plainError(message + ": " + nssErrorText(code));
    if (const auto f = failureOf(code)) return keyFailure(*f, std::move(e));
    return e;
}

// The name of a PKCS#11 return value, for the detail of a failure.
std::string ckrText(CK_RV rv) {
    switch (rv) {
#define QA_CKR(n) \
    case n:       \
        return #n;
        QA_CKR(CKR_GENERAL_ERROR)
        QA_CKR(CKR_FUNCTION_FAILED)
        QA_CKR(CKR_DEVICE_ERROR)
        QA_CKR(CKR_DEVICE_MEMORY)
        QA_CKR(CKR_DEVICE_REMOVED)
        QA_CKR(CKR_TOKEN_NOT_PRESENT)
        QA_CKR(CKR_TOKEN_NOT_RECOGNIZED)
        QA_CKR(CKR_SLOT_ID_INVALID)
        QA_CKR(CKR_SESSION_HANDLE_INVALID)
        QA_CKR(CKR_SESSION_CLOSED)
        QA_CKR(CKR_KEY_HANDLE_INVALID)
        QA_CKR(CKR_OBJECT_HANDLE_INVALID)
        QA_CKR(CKR_KEY_TYPE_INCONSISTENT)
        QA_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED)
        QA_CKR(CKR_MECHANISM_INVALID)
        QA_CKR(CKR_DATA_LEN_RANGE)
        QA_CKR(CKR_PIN_INCORRECT)
        QA_CKR(CKR_PIN_INVALID)
        QA_CKR(CKR_PIN_LEN_RANGE)
        QA_CKR(CKR_PIN_EXPIRED)
        QA_CKR(CKR_PIN_LOCKED)
        QA_CKR(CKR_FUNCTION_CANCELED)
        QA_CKR(CKR_USER_NOT_LOGGED_IN)
        QA_CKR(CKR_USER_PIN_NOT_INITIALIZED)
        QA_CKR(CKR_OPERATION_NOT_INITIALIZED)
        QA_CKR(CKR_BUFFER_TOO_SMALL)
        QA_CKR(CKR_CRYPTOKI_NOT_INITIALIZED)
#undef QA_CKR
        default: {
            char t[32];
            std::snprintf(t, sizeof t, "CKR 0x%08lX", static_cast<unsigned long>(rv));
            return t;
        }
    }
}

// The key failure a token's answer stands for; nullopt for any other answer.
std::optional<KeyFailure> failureOfCkr(CK_RV rv) {
    switch (rv) {
        case CKR_FUNCTION_CANCELED:
            return KeyFailure::cancelled;
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            return KeyFailure::wrongPin;
        case CKR_PIN_LOCKED:
            return KeyFailure::pinBlocked;
        case CKR_PIN_EXPIRED:
            return KeyFailure::pinExpired;
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_TOKEN_NOT_RECOGNIZED:
        case CKR_SLOT_ID_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_SESSION_HANDLE_INVALID:
            return KeyFailure::tokenRemoved;
        case CKR_KEY_HANDLE_INVALID:
        case CKR_OBJECT_HANDLE_INVALID:
            return KeyFailure::keyMissing;
        default:
            return std::nullopt;
    }
}

qa::Error tokenError(const std::string& message, CK_RV rv) {
    qa::Error e = qa::plainError(message + ": " + ckrText(rv));
    if (const auto f = failureOfCkr(rv)) return keyFailure(*f, std::move(e));
    return e;
}

qa::Error timedOut(const std::string& token) {
    return keyFailure(KeyFailure::timedOut, "o token \"" + token + "\" não respondeu a tempo");
}
qa::Error stuckError(const std::string& token) {
    return keyFailure(KeyFailure::tokenStuck,
                      "o token \"" + token + "\" ainda não respondeu a um pedido anterior");
}

}  // namespace certstore::nss
