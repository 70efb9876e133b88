// The call layer: every platform operation of the certificate-access component is reached through
// this one table of function pointers, with the platform's own parameters and results. This library
// declares the table and never defines it: whoever binds it does, once per link. On Windows
// binding/calls_windows.cpp binds it by name to crypt32, advapi32 and ncrypt, and to kernel32; in
// the Linux tests and benchmarks the stand-in of tests/support/standin/ does. Tests replace single
// entries to inject a status or count calls.
#pragma once

#include <cstdarg>

#include "certstore/windows/native.hpp"

namespace certstore {

struct Calls {
    // crypt32: stores, chains, certificate contexts and properties, key acquisition.
    HCERTSTORE(QA_WINAPI* CertOpenStore)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
    BOOL(QA_WINAPI* CertCloseStore)(HCERTSTORE, DWORD);
    PCCERT_CHAIN_CONTEXT(QA_WINAPI* CertFindChainInStore)
    (HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CHAIN_CONTEXT);
    void(QA_WINAPI* CertFreeCertificateChain)(PCCERT_CHAIN_CONTEXT);
    PCCERT_CONTEXT(QA_WINAPI* CertDuplicateCertificateContext)(PCCERT_CONTEXT);
    BOOL(QA_WINAPI* CertFreeCertificateContext)(PCCERT_CONTEXT);
    BOOL(QA_WINAPI* CertGetCertificateContextProperty)(PCCERT_CONTEXT, DWORD, void*, DWORD*);
    BOOL(QA_WINAPI* CryptAcquireCertificatePrivateKey)
    (PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*);

    // advapi32 (CryptoAPI): hash objects and signing with a provider's key.
    BOOL(QA_WINAPI* CryptCreateHash)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
    BOOL(QA_WINAPI* CryptGetHashParam)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
    BOOL(QA_WINAPI* CryptSetHashParam)(HCRYPTHASH, DWORD, const BYTE*, DWORD);
    BOOL(QA_WINAPI* CryptSignHashA)(HCRYPTHASH, DWORD, LPCSTR, DWORD, BYTE*, DWORD*);
    BOOL(QA_WINAPI* CryptDestroyHash)(HCRYPTHASH);
    BOOL(QA_WINAPI* CryptReleaseContext)(HCRYPTPROV, DWORD);

    // ncrypt (CNG): signing with a key storage provider's key.
    SECURITY_STATUS(QA_WINAPI* NCryptSignHash)
    (NCRYPT_KEY_HANDLE, void*, BYTE*, DWORD, BYTE*, DWORD, DWORD*, DWORD);
    SECURITY_STATUS(QA_WINAPI* NCryptFreeObject)(NCRYPT_HANDLE);

    // kernel32: the thread's last error and system message texts.
    DWORD(QA_WINAPI* GetLastError)();
    void(QA_WINAPI* SetLastError)(DWORD);
    DWORD(QA_WINAPI* FormatMessageA)(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list*);
    HLOCAL(QA_WINAPI* LocalFree)(HLOCAL);

    // Used only by Store::Import and Identity::Delete.
    HCERTSTORE(QA_WINAPI* PFXImportCertStore)(CRYPT_DATA_BLOB*, LPCWSTR, DWORD);
    PCCERT_CONTEXT(QA_WINAPI* CertEnumCertificatesInStore)(HCERTSTORE, PCCERT_CONTEXT);
    BOOL(QA_WINAPI* CertAddCertificateContextToStore)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*);
    PCCERT_CONTEXT(QA_WINAPI* CertFindCertificateInStore)
    (HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
    BOOL(QA_WINAPI* CertDeleteCertificateFromStore)(PCCERT_CONTEXT);
    SECURITY_STATUS(QA_WINAPI* NCryptDeleteKey)(NCRYPT_KEY_HANDLE, DWORD);
    BOOL(QA_WINAPI* CryptAcquireContextA)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
    BOOL(QA_WINAPI* CryptGetProvParam)(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD);
};

// The table in use. Entries may be replaced at process start or by tests.
Calls& calls();
// The platform's own binding, unchanged by replacements.
const Calls& platformCalls();

// Restores the whole table when it goes out of scope; tests replace entries under one.
class CallsOverride {
public:
    CallsOverride() : saved_(calls()) {}
    ~CallsOverride() { calls() = saved_; }
    CallsOverride(const CallsOverride&) = delete;
    CallsOverride& operator=(const CallsOverride&) = delete;

private:
    Calls saved_;
};

}  // namespace certstore
