// The call layer bound to the real crypt32, ncrypt and CryptoAPI (advapi32), looked up by name in
// the system folder when the table is first used, and to kernel32, which every process has loaded.
// A function that cannot be bound is replaced by one that fails with ERROR_PROC_NOT_FOUND.
#include "certstore/windows/calls.hpp"
#include "win/system_dll.hpp"

namespace certstore {

const Calls& platformCalls() {
    static const Calls table{
        QA_BIND_SYSTEM(L"crypt32.dll", CertOpenStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertCloseStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertFindChainInStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertFreeCertificateChain),
        QA_BIND_SYSTEM(L"crypt32.dll", CertDuplicateCertificateContext),
        QA_BIND_SYSTEM(L"crypt32.dll", CertFreeCertificateContext),
        QA_BIND_SYSTEM(L"crypt32.dll", CertGetCertificateContextProperty),
        QA_BIND_SYSTEM(L"crypt32.dll", CryptAcquireCertificatePrivateKey),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptCreateHash),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptGetHashParam),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptSetHashParam),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptSignHashA),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptDestroyHash),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptReleaseContext),
        QA_BIND_SYSTEM(L"ncrypt.dll", NCryptSignHash),
        QA_BIND_SYSTEM(L"ncrypt.dll", NCryptFreeObject),
        .GetLastError = &::GetLastError,
        .SetLastError = &::SetLastError,
        .FormatMessageA = &::FormatMessageA,
        .LocalFree = &::LocalFree,
        QA_BIND_SYSTEM(L"crypt32.dll", PFXImportCertStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertEnumCertificatesInStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertAddCertificateContextToStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertFindCertificateInStore),
        QA_BIND_SYSTEM(L"crypt32.dll", CertDeleteCertificateFromStore),
        QA_BIND_SYSTEM(L"ncrypt.dll", NCryptDeleteKey),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptAcquireContextA),
        QA_BIND_SYSTEM(L"advapi32.dll", CryptGetProvParam),
    };
    return table;
}

Calls& calls() {
    static Calls table = platformCalls();
    return table;
}

}  // namespace certstore
