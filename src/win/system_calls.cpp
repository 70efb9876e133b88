/*
 * Builds each DLL's table of function pointers on the first call to its accessor, binding every
 * entry by name with QA_BIND_SYSTEM from the DLL named beside it. Every later call gets the same
 * read-only table. Each table is a function-local static, so C++ initializes it once even when
 * threads race to the first call. The release helpers in handles.hpp and the registry code call
 * through these tables.
 */
#include "win/system_calls.hpp"

#include "win/system_dll.hpp"

namespace qa::win {

const Bcrypt& bcrypt() {
    // Entries are positional, so they must follow the member order of Bcrypt in system_calls.hpp;
    // a function added there needs its line in the same place here.
    static const Bcrypt t{
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptOpenAlgorithmProvider),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptCloseAlgorithmProvider),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptCreateHash),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptHashData),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptFinishHash),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptDestroyHash),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptImportKeyPair),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptDestroyKey),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptVerifySignature),
        QA_BIND_SYSTEM(L"bcrypt.dll", BCryptGenRandom),
    };
    return t;
}

const WinHttp& winhttp() {
    // Besides the functions, the table keeps the module handle itself, loaded from the system
    // folder, for WinHTTP's error texts.
    static const WinHttp t{
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpOpen),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpConnect),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpOpenRequest),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpCloseHandle),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpCrackUrl),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpSetOption),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpSetTimeouts),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpSetStatusCallback),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpSendRequest),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpReceiveResponse),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpQueryHeaders),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpReadData),
        QA_BIND_SYSTEM(L"winhttp.dll", WinHttpGetIEProxyConfigForCurrentUser),
        .module = systemDll(L"winhttp.dll"),
    };
    return t;
}

const Advapi32& advapi32() {
    // Listed in Advapi32's member order: registry calls first, then the token and
    // security-descriptor calls.
    static const Advapi32 t{
        QA_BIND_SYSTEM(L"advapi32.dll", RegCreateKeyExW),
        QA_BIND_SYSTEM(L"advapi32.dll", RegSetValueExW),
        QA_BIND_SYSTEM(L"advapi32.dll", RegDeleteKeyW),
        QA_BIND_SYSTEM(L"advapi32.dll", RegCloseKey),
        QA_BIND_SYSTEM(L"advapi32.dll", RegOpenKeyExW),
        QA_BIND_SYSTEM(L"advapi32.dll", RegQueryValueExW),
        QA_BIND_SYSTEM(L"advapi32.dll", OpenProcessToken),
        QA_BIND_SYSTEM(L"advapi32.dll", GetTokenInformation),
        QA_BIND_SYSTEM(L"advapi32.dll", GetLengthSid),
        QA_BIND_SYSTEM(L"advapi32.dll", InitializeAcl),
        QA_BIND_SYSTEM(L"advapi32.dll", AddAccessAllowedAceEx),
        QA_BIND_SYSTEM(L"advapi32.dll", InitializeSecurityDescriptor),
        QA_BIND_SYSTEM(L"advapi32.dll", SetSecurityDescriptorDacl),
        QA_BIND_SYSTEM(L"advapi32.dll", SetSecurityDescriptorControl),
    };
    return t;
}

const User32& user32() {
    static const User32 t{
        QA_BIND_SYSTEM(L"user32.dll", MessageBoxW),
        QA_BIND_SYSTEM(L"user32.dll", IsWindow),
        QA_BIND_SYSTEM(L"user32.dll", SendMessageW),
        QA_BIND_SYSTEM(L"user32.dll", EnumChildWindows),
        QA_BIND_SYSTEM(L"user32.dll", GetDlgCtrlID),
        QA_BIND_SYSTEM(L"user32.dll", EnableWindow),
    };
    return t;
}

}  // namespace qa::win
