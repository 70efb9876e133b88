// Our own declarations of the few Windows types and constants that the certificate-access code
// uses, with the Windows SDK's names and 64-bit layouts. The Linux build compiles against these;
// the Windows build compiles against the SDK headers and checks in sdk_check_windows.cpp that
// these agree with them.
//
// On Windows this header must be included before <windows.h> (several of the names below are SDK
// macros there); only sdk_check_windows.cpp does so.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/win_status.hpp"

namespace certstore::decl {

using BYTE = uint8_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using LONG = int32_t;
using ULONG_PTR = uintptr_t;
using ALG_ID = uint32_t;
using WCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCVOID = const void*;
using HLOCAL = void*;
using SECURITY_STATUS = LONG;

using HCERTSTORE = void*;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using NCRYPT_HANDLE = ULONG_PTR;
using NCRYPT_KEY_HANDLE = ULONG_PTR;
using NCRYPT_PROV_HANDLE = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;

// Comparisons with TRUE are exact: newWinPrivateKey accepts mustFree only when it equals 1, not
// for any other nonzero BOOL.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// On a 64-bit build the count is followed by 4 bytes of padding before the pointer, so the blob
// takes 16 bytes.
struct CRYPT_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;

// exportCertCtx reads only pbCertEncoded and cbCertEncoded, as the span of the certificate's DER
// bytes.
struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    void* pCertInfo;  // PCERT_INFO; never read here
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};

// ProviderName reads pwszProvName at offset 8, one pointer past the start, so the property block
// must hold at least 16 bytes before that member is dereferenced.
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    DWORD dwKeySpec;
};

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

// Identities reads only pCertContext, and stops with a bad-chain error when an element or its
// context is null.
struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    void* pRevocationInfo;    // PCERT_REVOCATION_INFO
    void* pIssuanceUsage;     // PCERT_ENHKEY_USAGE
    void* pApplicationUsage;  // PCERT_ENHKEY_USAGE
    LPCWSTR pwszExtendedErrorInfo;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

// cElement counts the pointers in rgpElement; Identities accepts 1 to 2^28 elements and rejects
// the chain otherwise.
struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
    void* pTrustListInfo;  // PCERT_TRUST_LIST_INFO
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

// Declared ahead of its definition because the struct's lower-quality list holds pointers of its
// own type.
struct CERT_CHAIN_CONTEXT;
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;
// Identities uses only rgpChain[0], and only when cChain is above zero and rgpChain is not null.
struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    DWORD dwCreateFlags;
    GUID ChainId;
};

using PFN_CERT_CHAIN_FIND_BY_ISSUER_CALLBACK = BOOL (*)(PCCERT_CONTEXT, void*);

// With 64-bit pointers: cbSize 4, padding 4, pszUsageIdentifier 8, the three DWORDs 12, padding 4,
// then three 8-byte pointers 24, which makes the 56 bytes that store.cpp asserts.
struct CERT_CHAIN_FIND_BY_ISSUER_PARA {
    DWORD cbSize;
    LPCSTR pszUsageIdentifier;
    DWORD dwKeySpec;
    DWORD dwAcquirePrivateKeyFlags;
    DWORD cIssuer;
    CERT_NAME_BLOB* rgIssuer;
    PFN_CERT_CHAIN_FIND_BY_ISSUER_CALLBACK pfnFindCallback;
    void* pvFindArg;
};

// cngSignHash fills pszAlgId with one of the UTF-16 names below and passes the struct only for RSA
// keys, together with BCRYPT_PAD_PKCS1.
struct BCRYPT_PKCS1_PADDING_INFO {
    LPCWSTR pszAlgId;
};

// Store opening and enumeration.
inline const LPCSTR CERT_STORE_PROV_SYSTEM_W = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(10));
inline constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;
inline constexpr DWORD CERT_CHAIN_FIND_BY_ISSUER = 1;
// ORed with the cache-only flag below, it gives kFindFlags of 0x8004 in store.cpp.
inline constexpr DWORD CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_URL_FLAG = 0x0004;
inline constexpr DWORD CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG = 0x4000;
inline constexpr DWORD CERT_CHAIN_FIND_BY_ISSUER_CACHE_ONLY_FLAG = 0x8000;
inline constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
inline constexpr DWORD CERT_FIND_EXISTING = 13 << 16;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;

// Key acquisition.
inline constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
inline constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x00000004;
inline constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;
// newWinPrivateKey passes this flag alone, so a CNG key is preferred while a CryptoAPI provider is
// still accepted.
inline constexpr DWORD CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x00020000;
inline constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x00040000;
// All bits set. When the acquisition returns this key spec, the handle is a CNG key; any other
// value is kept as the CryptoAPI key spec that CryptSignHashA receives.
inline constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr DWORD AT_SIGNATURE = 2;
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;
// Delete passes this to CryptAcquireContextA with the container name, provider name and type that
// it read beforehand.
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
inline constexpr DWORD CRYPT_USER_KEYSET = 0x00001000;
inline constexpr DWORD PKCS12_PREFER_CNG_KSP = 0x00000100;
inline constexpr DWORD PP_NAME = 4;
inline constexpr DWORD PP_CONTAINER = 6;
// Read into a 4-byte buffer and copied into a DWORD; the two text parameters above go through
// provTextParam, which cuts each at its first NUL.
inline constexpr DWORD PP_PROVTYPE = 16;

// CryptoAPI hashing.
inline constexpr ALG_ID CALG_MD5 = 0x8003;
// capiAlgorithm maps the four SHA hashes to these and returns 0 for any other hash, a value none
// of them has.
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;
inline constexpr ALG_ID CALG_SHA_384 = 0x800D;
inline constexpr ALG_ID CALG_SHA_512 = 0x800E;
inline constexpr DWORD HP_HASHVAL = 0x0002;
// capiSignHash reads the hash size into 4 bytes and requires it to equal the digest length before
// it sets HP_HASHVAL to the digest.
inline constexpr DWORD HP_HASHSIZE = 0x0004;
inline constexpr DWORD CRYPT_NOHASHOID = 0x00000001;

// CNG.
inline constexpr DWORD BCRYPT_PAD_PKCS1 = 0x00000002;
inline constexpr DWORD BCRYPT_PAD_PSS = 0x00000008;
// UTF-16 literals, since WCHAR is char16_t here; cngAlgorithm returns them, or null for a hash it
// does not list.
inline constexpr LPCWSTR BCRYPT_SHA1_ALGORITHM = u"SHA1";
inline constexpr LPCWSTR BCRYPT_SHA256_ALGORITHM = u"SHA256";
inline constexpr LPCWSTR BCRYPT_SHA384_ALGORITHM = u"SHA384";
inline constexpr LPCWSTR BCRYPT_SHA512_ALGORITHM = u"SHA512";

// System messages.
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD LANG_NEUTRAL = 0x00;
inline constexpr DWORD SUBLANG_DEFAULT = 0x01;

// Statuses, as the 32-bit values that GetLastError and the CNG calls give: the SDK's spellings of
// the named values in common/win_status.hpp, so each value is written once.
inline constexpr DWORD ERROR_SUCCESS = qa::winstatus::kErrorSuccess;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = qa::winstatus::kErrorFileNotFound;
inline constexpr DWORD ERROR_ACCESS_DENIED = qa::winstatus::kErrorAccessDenied;
inline constexpr DWORD ERROR_INVALID_HANDLE = qa::winstatus::kErrorInvalidHandle;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = qa::winstatus::kErrorNotEnoughMemory;
inline constexpr DWORD ERROR_INVALID_PASSWORD = qa::winstatus::kErrorInvalidPassword;
inline constexpr DWORD ERROR_INVALID_PARAMETER = qa::winstatus::kErrorInvalidParameter;
inline constexpr DWORD ERROR_MORE_DATA = qa::winstatus::kErrorMoreData;
inline constexpr DWORD E_INVALIDARG = qa::winstatus::kEInvalidArg;
inline constexpr DWORD NTE_BAD_UID = qa::winstatus::kNteBadUid;
inline constexpr DWORD NTE_BAD_HASH = qa::winstatus::kNteBadHash;
inline constexpr DWORD NTE_BAD_KEY = qa::winstatus::kNteBadKey;
inline constexpr DWORD NTE_BAD_DATA = qa::winstatus::kNteBadData;
// capiSignHash turns a failed CryptCreateHash with this code into errUnsupportedHashAlgorithm.
inline constexpr DWORD NTE_BAD_ALGID = qa::winstatus::kNteBadAlgid;
inline constexpr DWORD NTE_BAD_FLAGS = qa::winstatus::kNteBadFlags;
inline constexpr DWORD NTE_BAD_KEYSET = qa::winstatus::kNteBadKeyset;
inline constexpr DWORD NTE_INVALID_HANDLE = qa::winstatus::kNteInvalidHandle;
inline constexpr DWORD NTE_INVALID_PARAMETER = qa::winstatus::kNteInvalidParameter;
inline constexpr DWORD NTE_BUFFER_TOO_SMALL = qa::winstatus::kNteBufferTooSmall;
inline constexpr DWORD NTE_NOT_SUPPORTED = qa::winstatus::kNteNotSupported;
// classifyWindowsStatus maps this status and SCARD_W_CANCELLED_BY_USER to KeyFailure::cancelled.
inline constexpr DWORD NTE_USER_CANCELLED = qa::winstatus::kNteUserCancelled;
inline constexpr DWORD CRYPT_E_BAD_ENCODE = qa::winstatus::kCryptEBadEncode;
// Identities takes this status, or no error at all, as the end of the enumeration and returns the
// list; classifyWindowsStatus maps it to keyMissing.
inline constexpr DWORD CRYPT_E_NOT_FOUND = qa::winstatus::kCryptENotFound;
inline constexpr DWORD CRYPT_E_EXISTS = qa::winstatus::kCryptEExists;
inline constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = qa::winstatus::kCryptENoKeyProperty;
inline constexpr DWORD SCARD_E_NO_SMARTCARD = qa::winstatus::kScardENoSmartcard;
inline constexpr DWORD SCARD_W_CANCELLED_BY_USER = qa::winstatus::kScardWCancelledByUser;

}  // namespace certstore::decl
