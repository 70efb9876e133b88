// The call layer bound to the real crypt32, advapi32, ncrypt and kernel32.
#include "certstore/calls.hpp"

namespace certstore {

// Holds the entries bound to the system functions themselves. The table is built once, on the
// first call, and is const afterwards.
const Calls& platformCalls() {
    // Function-local: the addresses of imported functions are known only once the loader ran.
    static const Calls table{
        .CertOpenStore = &::CertOpenStore,
        .CertCloseStore = &::CertCloseStore,
        .CertFindChainInStore = &::CertFindChainInStore,
        .CertFreeCertificateChain = &::CertFreeCertificateChain,
        .CertDuplicateCertificateContext = &::CertDuplicateCertificateContext,
        .CertFreeCertificateContext = &::CertFreeCertificateContext,
        .CertGetCertificateContextProperty = &::CertGetCertificateContextProperty,
        .CryptAcquireCertificatePrivateKey = &::CryptAcquireCertificatePrivateKey,
        .CryptCreateHash = &::CryptCreateHash,
        .CryptGetHashParam = &::CryptGetHashParam,
        .CryptSetHashParam = &::CryptSetHashParam,
        .CryptSignHashA = &::CryptSignHashA,
        .CryptDestroyHash = &::CryptDestroyHash,
        .CryptReleaseContext = &::CryptReleaseContext,
        .NCryptSignHash = &::NCryptSignHash,
        .NCryptFreeObject = &::NCryptFreeObject,
        .GetLastError = &::GetLastError,
        .SetLastError = &::SetLastError,
        .FormatMessageA = &::FormatMessageA,
        .LocalFree = &::LocalFree,
        .PFXImportCertStore = &::PFXImportCertStore,
        .CertEnumCertificatesInStore = &::CertEnumCertificatesInStore,
        .CertAddCertificateContextToStore = &::CertAddCertificateContextToStore,
        .CertFindCertificateInStore = &::CertFindCertificateInStore,
        .CertDeleteCertificateFromStore = &::CertDeleteCertificateFromStore,
        .NCryptDeleteKey = &::NCryptDeleteKey,
        .CryptAcquireContextA = &::CryptAcquireContextA,
        .CryptGetProvParam = &::CryptGetProvParam,
    };
    return table;
}

// The component calls through this table: a mutable copy of the platform table, made on its first
// use. Its entries can be reassigned, including those the handle releasers of handles.hpp call,
// while platformCalls() keeps the system functions. Each of the two statics is initialized once,
// and the language makes that initialization thread-safe.
Calls& calls() {
    static Calls table = platformCalls();
    return table;
}

}  // namespace certstore
