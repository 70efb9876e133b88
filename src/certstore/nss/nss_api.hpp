// The NSS and p11-kit functions the certificate source uses, resolved at run time. libnss3 (and
// with it NSPR) and libp11-kit are opened on the first listing, never at process start: a browser
// starts the host afresh for every session, and "ping" needs neither.
#pragma once

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <prtime.h>
#include <secerr.h>
#include <secmod.h>

namespace certstore::nss {

// X(name) for every NSS function in use; each becomes a member of Api of the function's own type.
#define QA_NSS_FUNCTIONS(X)          \
    X(NSS_Initialize)              \
    X(NSS_NoDB_Init)               \
    X(NSS_IsInitialized)           \
    X(PR_GetError)                 \
    X(PR_ErrorToName)              \
    X(PR_ErrorToString)            \
    X(PR_Now)                      \
    X(PK11_SetPasswordFunc)        \
    X(PK11_ListCerts)              \
    X(PK11_FreeSlotList)           \
    X(PK11_ReferenceSlot)          \
    X(PK11_FreeSlot)               \
    X(PK11_GetTokenName)           \
    X(PK11_GetTokenInfo)           \
    X(PK11_GetModule)              \
    X(PK11_IsInternal)             \
    X(PK11_IsPresent)              \
    X(PK11_NeedLogin)              \
    X(PK11_ProtectedAuthenticationPath) \
    X(PK11_Logout)                 \
    X(PK11_FindPrivateKeyFromCert) \
    X(SECKEY_DestroyPrivateKey)    \
    X(SECITEM_FreeItem)            \
    X(CERT_DupCertificate)         \
    X(CERT_DestroyCertificate)     \
    X(CERT_DestroyCertList)        \
    X(CERT_GetCertChainFromCert)   \
    X(SECMOD_GetDefaultModuleList) \
    X(SECMOD_GetDefaultModuleListLock) \
    X(SECMOD_GetReadLock)          \
    X(SECMOD_ReleaseReadLock)      \
    X(SECMOD_LoadUserModule)       \
    X(SECMOD_DestroyModule)        \
    X(SECMOD_ReferenceModule)      \
    X(SECMOD_UpdateSlotList)       \
    X(SECMOD_RestartModules)       \
    X(SECMOD_OpenUserDB)           \
    X(PK11_ListCertsInSlot)        \
    X(CERT_FilterCertListForUserCerts) \
    X(PK11_GetSlotID)              \
    X(PK11_IsRemovable)

#define QA_P11KIT_FUNCTIONS(X)       \
    X(p11_kit_modules_load)        \
    X(p11_kit_modules_release)     \
    X(p11_kit_module_get_filename) \
    X(p11_kit_module_get_name)     \
    X(p11_kit_config_option)

// p11_kit_modules_load's flag for plain modules, without p11-kit's wrapper.
inline constexpr int kP11KitModuleUnmanaged = 1 << 0;

struct Api {
#define QA_MEMBER(name) decltype(&::name) name = nullptr;
    QA_NSS_FUNCTIONS(QA_MEMBER)
#undef QA_MEMBER
};

// p11-kit's entry points as its manual gives them. Its header is not included: its PKCS#11
// declarations clash with NSS's, and the two agree on the function list's layout.
struct ApiP11Kit {
    CK_FUNCTION_LIST** (*p11_kit_modules_load)(const char* reserved, int flags) = nullptr;
    void (*p11_kit_modules_release)(CK_FUNCTION_LIST** modules) = nullptr;
    char* (*p11_kit_module_get_filename)(CK_FUNCTION_LIST* module) = nullptr;
    char* (*p11_kit_module_get_name)(CK_FUNCTION_LIST* module) = nullptr;
    char* (*p11_kit_config_option)(CK_FUNCTION_LIST* module, const char* option) = nullptr;
};

// libnss3 with every function above, or null when it cannot be opened or lacks one of them.
const Api* api();
// libp11-kit likewise; null when it is not installed (no p11-kit modules are then read).
const ApiP11Kit* apiP11Kit();

}  // namespace certstore::nss
