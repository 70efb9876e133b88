// Compile-time checks that our own declarations (win_decl.hpp, used by the Linux build) agree with
// the Windows SDK where they overlap: record sizes, member offsets and constant values.
//
// Our header comes first: several of its names are macros once <windows.h> is in. The values are
// copied out under other names before the SDK headers are included.
#include "certstore/windows/win_decl.hpp"
#include "common/win_status.hpp"

namespace own = certstore::decl;

namespace {

// Constants of our declarations, captured before the SDK's macros of the same names exist.
struct OwnConstants {
    // Kept in the order true, then false; the check below compares them index by index with the
    // SDK's TRUE and FALSE.
    own::BOOL truth[2] = {own::TRUE, own::FALSE};
    // Position matters: entry i is compared with entry i of kSdkValues, so a new constant goes at
    // the same index in both lists. With the size fixed at 44, a missing initializer leaves a zero
    // and the list lengths then differ, so sameValues no longer matches and the build fails.
    own::DWORD values[44] = {
        own::CERT_SYSTEM_STORE_CURRENT_USER,
        own::X509_ASN_ENCODING,
        own::PKCS_7_ASN_ENCODING,
        own::CERT_CHAIN_FIND_BY_ISSUER,
        own::CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_URL_FLAG,
        own::CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG,
        own::CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_FLAG,
        own::CERT_KEY_PROV_INFO_PROP_ID,
        own::CERT_FIND_EXISTING,
        own::CERT_STORE_ADD_REPLACE_EXISTING,
        own::CRYPT_ACQUIRE_CACHE_FLAG,
        own::CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
        own::CRYPT_ACQUIRE_SILENT_FLAG,
        own::CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG,
        own::CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
        own::CERT_NCRYPT_KEY_SPEC,
        own::AT_KEYEXCHANGE,
        own::AT_SIGNATURE,
        own::PROV_RSA_FULL,
        own::PROV_RSA_AES,
        own::CRYPT_DELETEKEYSET,
        own::CRYPT_USER_KEYSET,
        own::PKCS12_PREFER_CNG_KSP,
        own::PP_NAME,
        own::PP_CONTAINER,
        own::PP_PROVTYPE,
        own::CALG_MD5,
        own::CALG_SHA1,
        own::CALG_SHA_256,
        own::CALG_SHA_384,
        own::CALG_SHA_512,
        own::HP_HASHVAL,
        own::HP_HASHSIZE,
        own::CRYPT_NOHASHOID,
        own::BCRYPT_PAD_PKCS1,
        own::BCRYPT_PAD_PSS,
        own::FORMAT_MESSAGE_ALLOCATE_BUFFER,
        own::FORMAT_MESSAGE_IGNORE_INSERTS,
        own::FORMAT_MESSAGE_FROM_SYSTEM,
        own::LANG_NEUTRAL,
        own::SUBLANG_DEFAULT,
        own::ERROR_MORE_DATA,
        own::ERROR_INVALID_PASSWORD,
        own::ERROR_INVALID_PARAMETER,
    };
    // Statuses are listed apart because the SDK spells several of them as signed HRESULTs, which
    // its side casts to DWORD.
    own::DWORD statuses[21] = {
        own::ERROR_SUCCESS,
        own::ERROR_FILE_NOT_FOUND,
        own::ERROR_ACCESS_DENIED,
        own::ERROR_INVALID_HANDLE,
        own::ERROR_NOT_ENOUGH_MEMORY,
        own::E_INVALIDARG,
        own::NTE_BAD_UID,
        own::NTE_BAD_HASH,
        own::NTE_BAD_KEY,
        own::NTE_BAD_DATA,
        own::NTE_BAD_ALGID,
        own::NTE_BAD_FLAGS,
        own::NTE_BAD_KEYSET,
        own::NTE_INVALID_HANDLE,
        own::NTE_INVALID_PARAMETER,
        own::NTE_BUFFER_TOO_SMALL,
        own::NTE_NOT_SUPPORTED,
        own::NTE_USER_CANCELLED,
        own::CRYPT_E_BAD_ENCODE,
        own::CRYPT_E_NOT_FOUND,
        own::CRYPT_E_EXISTS,
    };
    own::DWORD more[3] = {own::CRYPT_E_NO_KEY_PROPERTY, own::SCARD_E_NO_SMARTCARD,
                          own::SCARD_W_CANCELLED_BY_USER};
    // Our names are char16_t, the SDK's are wchar_t; sameName compares them unit by unit.
    const char16_t* names[4] = {own::BCRYPT_SHA1_ALGORITHM, own::BCRYPT_SHA256_ALGORITHM,
                                own::BCRYPT_SHA384_ALGORITHM, own::BCRYPT_SHA512_ALGORITHM};
};
// A constexpr object, so every check below runs at compile time on values read while the own::
// names were not yet shadowed by SDK macros.
constexpr OwnConstants kOwn{};

}  // namespace

#include <windows.h>

#include <ncrypt.h>
#include <wincrypt.h>

#include <cstddef>
#include <string_view>

namespace {

// Both size and alignment must match; the message is the type's name, so a failure names the
// record.
#define QA_SAME_LAYOUT(T) static_assert(sizeof(own::T) == sizeof(::T) && alignof(own::T) == alignof(::T), #T)
// Only the members listed below are checked by offset; the other members are covered only through
// the total size.
#define QA_SAME_OFFSET(T, m) static_assert(offsetof(own::T, m) == offsetof(::T, m), #T "::" #m)

QA_SAME_LAYOUT(GUID);
QA_SAME_LAYOUT(CRYPT_DATA_BLOB);
// CERT_CONTEXT is checked whole and then for the three members listed here.
QA_SAME_LAYOUT(CERT_CONTEXT);
QA_SAME_OFFSET(CERT_CONTEXT, pbCertEncoded);
QA_SAME_OFFSET(CERT_CONTEXT, cbCertEncoded);
QA_SAME_OFFSET(CERT_CONTEXT, hCertStore);
QA_SAME_LAYOUT(CRYPT_KEY_PROV_PARAM);
QA_SAME_LAYOUT(CRYPT_KEY_PROV_INFO);
QA_SAME_OFFSET(CRYPT_KEY_PROV_INFO, pwszProvName);
QA_SAME_OFFSET(CRYPT_KEY_PROV_INFO, dwProvType);
QA_SAME_OFFSET(CRYPT_KEY_PROV_INFO, dwKeySpec);
QA_SAME_LAYOUT(CERT_TRUST_STATUS);
QA_SAME_LAYOUT(CERT_CHAIN_ELEMENT);
QA_SAME_OFFSET(CERT_CHAIN_ELEMENT, pCertContext);
QA_SAME_OFFSET(CERT_CHAIN_ELEMENT, pwszExtendedErrorInfo);
QA_SAME_LAYOUT(CERT_SIMPLE_CHAIN);
QA_SAME_OFFSET(CERT_SIMPLE_CHAIN, cElement);
QA_SAME_OFFSET(CERT_SIMPLE_CHAIN, rgpElement);
// For the chain records, the offsets of the counts and element arrays are checked, along with
// ChainId.
QA_SAME_LAYOUT(CERT_CHAIN_CONTEXT);
QA_SAME_OFFSET(CERT_CHAIN_CONTEXT, cChain);
QA_SAME_OFFSET(CERT_CHAIN_CONTEXT, rgpChain);
QA_SAME_OFFSET(CERT_CHAIN_CONTEXT, ChainId);
QA_SAME_LAYOUT(CERT_CHAIN_FIND_BY_ISSUER_PARA);
QA_SAME_OFFSET(CERT_CHAIN_FIND_BY_ISSUER_PARA, dwKeySpec);
QA_SAME_OFFSET(CERT_CHAIN_FIND_BY_ISSUER_PARA, rgIssuer);
QA_SAME_OFFSET(CERT_CHAIN_FIND_BY_ISSUER_PARA, pvFindArg);
QA_SAME_LAYOUT(BCRYPT_PKCS1_PADDING_INFO);
// Pins the SDK's own record size, so a change on the SDK side fails here even when our record
// would still match it.
static_assert(sizeof(::CERT_CHAIN_FIND_BY_ISSUER_PARA) == 56);

// Scalar and handle types are checked by size only; these are the types passed by value through
// the entries of the Calls table.
static_assert(sizeof(own::DWORD) == sizeof(::DWORD) && sizeof(own::BOOL) == sizeof(::BOOL));
static_assert(sizeof(own::LONG) == sizeof(::LONG) &&
              sizeof(own::SECURITY_STATUS) == sizeof(::SECURITY_STATUS));
static_assert(sizeof(own::HCRYPTPROV) == sizeof(::HCRYPTPROV) &&
              sizeof(own::HCRYPTHASH) == sizeof(::HCRYPTHASH));
static_assert(sizeof(own::NCRYPT_KEY_HANDLE) == sizeof(::NCRYPT_KEY_HANDLE));
static_assert(sizeof(own::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE) == sizeof(::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE));
static_assert(sizeof(own::WCHAR) == sizeof(::WCHAR) && sizeof(own::ALG_ID) == sizeof(::ALG_ID));
// TRUE and FALSE are macros by now, so the values captured in kOwn before the SDK headers are
// compared with them.
static_assert(kOwn.truth[0] == TRUE && kOwn.truth[1] == FALSE);

// Must list the same constants in the same order as kOwn.values.
constexpr DWORD kSdkValues[] = {
    CERT_SYSTEM_STORE_CURRENT_USER,
    X509_ASN_ENCODING,
    PKCS_7_ASN_ENCODING,
    CERT_CHAIN_FIND_BY_ISSUER,
    CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_URL_FLAG,
    CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG,
    CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_FLAG,
    CERT_KEY_PROV_INFO_PROP_ID,
    CERT_FIND_EXISTING,
    CERT_STORE_ADD_REPLACE_EXISTING,
    CRYPT_ACQUIRE_CACHE_FLAG,
    CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
    CRYPT_ACQUIRE_SILENT_FLAG,
    CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG,
    CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
    CERT_NCRYPT_KEY_SPEC,
    AT_KEYEXCHANGE,
    AT_SIGNATURE,
    PROV_RSA_FULL,
    PROV_RSA_AES,
    CRYPT_DELETEKEYSET,
    CRYPT_USER_KEYSET,
    PKCS12_PREFER_CNG_KSP,
    PP_NAME,
    PP_CONTAINER,
    PP_PROVTYPE,
    CALG_MD5,
    CALG_SHA1,
    CALG_SHA_256,
    CALG_SHA_384,
    CALG_SHA_512,
    HP_HASHVAL,
    HP_HASHSIZE,
    CRYPT_NOHASHOID,
    BCRYPT_PAD_PKCS1,
    BCRYPT_PAD_PSS,
    FORMAT_MESSAGE_ALLOCATE_BUFFER,
    FORMAT_MESSAGE_IGNORE_INSERTS,
    FORMAT_MESSAGE_FROM_SYSTEM,
    LANG_NEUTRAL,
    SUBLANG_DEFAULT,
    ERROR_MORE_DATA,
    ERROR_INVALID_PASSWORD,
    ERROR_INVALID_PARAMETER,
};
// The casts turn signed HRESULT spellings into the same 32-bit pattern as our unsigned values; for
// example, -1 as a LONG becomes 0xFFFFFFFF.
constexpr DWORD kSdkStatuses[] = {
    static_cast<DWORD>(ERROR_SUCCESS),
    static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
    static_cast<DWORD>(ERROR_ACCESS_DENIED),
    static_cast<DWORD>(ERROR_INVALID_HANDLE),
    static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY),
    static_cast<DWORD>(E_INVALIDARG),
    static_cast<DWORD>(NTE_BAD_UID),
    static_cast<DWORD>(NTE_BAD_HASH),
    static_cast<DWORD>(NTE_BAD_KEY),
    static_cast<DWORD>(NTE_BAD_DATA),
    static_cast<DWORD>(NTE_BAD_ALGID),
    static_cast<DWORD>(NTE_BAD_FLAGS),
    static_cast<DWORD>(NTE_BAD_KEYSET),
    static_cast<DWORD>(NTE_INVALID_HANDLE),
    static_cast<DWORD>(NTE_INVALID_PARAMETER),
    static_cast<DWORD>(NTE_BUFFER_TOO_SMALL),
    static_cast<DWORD>(NTE_NOT_SUPPORTED),
    static_cast<DWORD>(NTE_USER_CANCELLED),
    static_cast<DWORD>(CRYPT_E_BAD_ENCODE),
    static_cast<DWORD>(CRYPT_E_NOT_FOUND),
    static_cast<DWORD>(CRYPT_E_EXISTS),
};
// The three statuses of kOwn.more, in the same order.
constexpr DWORD kSdkMore[] = {static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY),
                              static_cast<DWORD>(SCARD_E_NO_SMARTCARD),
                              static_cast<DWORD>(SCARD_W_CANCELLED_BY_USER)};

// N is deduced from both arrays, so lists of different lengths find no matching call and the build
// fails before any value is compared.
template <size_t N>
constexpr bool sameValues(const own::DWORD (&a)[N], const DWORD (&b)[N]) {
    // Returns false at the first differing index; the assertion message does not say which index
    // that was.
    for (size_t i = 0; i < N; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
static_assert(sameValues(kOwn.values, kSdkValues), "a flag or identifier differs from the SDK");
static_assert(sameValues(kOwn.statuses, kSdkStatuses), "a status differs from the SDK");
static_assert(sameValues(kOwn.more, kSdkMore), "a status differs from the SDK");

// Compares each unit as unsigned, so the char16_t and wchar_t sides meet as plain numbers.
constexpr bool sameName(const char16_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        // Comparing before testing for the end also catches a prefix: "SHA25" against "SHA256"
        // differs at index 5, where 0 meets '6'.
        if (static_cast<unsigned>(*a) != static_cast<unsigned>(*b)) return false;
        // Reached only when both strings hold NUL at the same index, so equal strings end here.
        if (*a == 0) return true;
    }
}
static_assert(sameName(kOwn.names[0], BCRYPT_SHA1_ALGORITHM));
static_assert(sameName(kOwn.names[1], BCRYPT_SHA256_ALGORITHM));
static_assert(sameName(kOwn.names[2], BCRYPT_SHA384_ALGORITHM));
static_assert(sameName(kOwn.names[3], BCRYPT_SHA512_ALGORITHM));

// The named statuses that portable code compares against, one by one.
namespace st = qa::winstatus;
// Covers the named statuses that portable code compares against, including several absent from the
// lists above; the message is the SDK name.
#define QA_SAME_STATUS(own, sdk) static_assert(own == static_cast<DWORD>(sdk), #sdk)
QA_SAME_STATUS(st::kErrorSuccess, ERROR_SUCCESS);
QA_SAME_STATUS(st::kErrorFileNotFound, ERROR_FILE_NOT_FOUND);
QA_SAME_STATUS(st::kErrorAccessDenied, ERROR_ACCESS_DENIED);
QA_SAME_STATUS(st::kErrorInvalidHandle, ERROR_INVALID_HANDLE);
QA_SAME_STATUS(st::kErrorNotEnoughMemory, ERROR_NOT_ENOUGH_MEMORY);
QA_SAME_STATUS(st::kErrorInvalidPassword, ERROR_INVALID_PASSWORD);
QA_SAME_STATUS(st::kErrorInvalidParameter, ERROR_INVALID_PARAMETER);
QA_SAME_STATUS(st::kErrorModNotFound, ERROR_MOD_NOT_FOUND);
QA_SAME_STATUS(st::kErrorProcNotFound, ERROR_PROC_NOT_FOUND);
QA_SAME_STATUS(st::kErrorMoreData, ERROR_MORE_DATA);
QA_SAME_STATUS(st::kErrorMrMidNotFound, ERROR_MR_MID_NOT_FOUND);
QA_SAME_STATUS(st::kErrorCancelled, ERROR_CANCELLED);
QA_SAME_STATUS(st::kErrorInvalidWindowHandle, ERROR_INVALID_WINDOW_HANDLE);
// These two cases take both branches of the SDK macro: zero passes through unchanged, while a
// positive code gains the failure bit and the Win32 facility.
QA_SAME_STATUS(st::fromWin32(st::kErrorCancelled), HRESULT_FROM_WIN32(ERROR_CANCELLED));
QA_SAME_STATUS(st::fromWin32(st::kErrorSuccess), HRESULT_FROM_WIN32(ERROR_SUCCESS));
// These are statuses that the SDK spells as HRESULTs, which are cast to DWORD before comparing.
QA_SAME_STATUS(st::kEInvalidArg, E_INVALIDARG);
QA_SAME_STATUS(st::kNteBadUid, NTE_BAD_UID);
QA_SAME_STATUS(st::kNteBadHash, NTE_BAD_HASH);
QA_SAME_STATUS(st::kNteBadKey, NTE_BAD_KEY);
QA_SAME_STATUS(st::kNteBadData, NTE_BAD_DATA);
QA_SAME_STATUS(st::kNteBadAlgid, NTE_BAD_ALGID);
QA_SAME_STATUS(st::kNteBadFlags, NTE_BAD_FLAGS);
QA_SAME_STATUS(st::kNteBadType, NTE_BAD_TYPE);
QA_SAME_STATUS(st::kNteNoKey, NTE_NO_KEY);
QA_SAME_STATUS(st::kNteBadProvider, NTE_BAD_PROVIDER);
QA_SAME_STATUS(st::kNteBadPublicKey, NTE_BAD_PUBLIC_KEY);
QA_SAME_STATUS(st::kNteBadKeyset, NTE_BAD_KEYSET);
QA_SAME_STATUS(st::kNteInvalidHandle, NTE_INVALID_HANDLE);
QA_SAME_STATUS(st::kNteInvalidParameter, NTE_INVALID_PARAMETER);
QA_SAME_STATUS(st::kNteBufferTooSmall, NTE_BUFFER_TOO_SMALL);
QA_SAME_STATUS(st::kNteNotSupported, NTE_NOT_SUPPORTED);
QA_SAME_STATUS(st::kNteUserCancelled, NTE_USER_CANCELLED);
QA_SAME_STATUS(st::kCryptEBadEncode, CRYPT_E_BAD_ENCODE);
QA_SAME_STATUS(st::kCryptENotFound, CRYPT_E_NOT_FOUND);
QA_SAME_STATUS(st::kCryptEExists, CRYPT_E_EXISTS);
QA_SAME_STATUS(st::kCryptENoKeyProperty, CRYPT_E_NO_KEY_PROPERTY);
// Smart-card statuses, checked the same way.
QA_SAME_STATUS(st::kScardETimeout, SCARD_E_TIMEOUT);
QA_SAME_STATUS(st::kScardENoSmartcard, SCARD_E_NO_SMARTCARD);
QA_SAME_STATUS(st::kScardEReaderUnavailable, SCARD_E_READER_UNAVAILABLE);
QA_SAME_STATUS(st::kScardENoService, SCARD_E_NO_SERVICE);
QA_SAME_STATUS(st::kScardENoReadersAvailable, SCARD_E_NO_READERS_AVAILABLE);
QA_SAME_STATUS(st::kScardWUnresponsiveCard, SCARD_W_UNRESPONSIVE_CARD);
QA_SAME_STATUS(st::kScardWUnpoweredCard, SCARD_W_UNPOWERED_CARD);
QA_SAME_STATUS(st::kScardWResetCard, SCARD_W_RESET_CARD);
QA_SAME_STATUS(st::kScardWRemovedCard, SCARD_W_REMOVED_CARD);
QA_SAME_STATUS(st::kScardWWrongChv, SCARD_W_WRONG_CHV);
QA_SAME_STATUS(st::kScardWChvBlocked, SCARD_W_CHV_BLOCKED);
QA_SAME_STATUS(st::kScardWCancelledByUser, SCARD_W_CANCELLED_BY_USER);

}  // namespace
