// The functions of system DLLs other than kernel32 that the program calls, one table per DLL,
// bound by name from the system folder when the table is first used (see system_dll.hpp). The
// executable thus imports nothing but kernel32 and the C runtime at load time: a process that only
// answers "ping" loads none of these DLLs, and none is ever looked for beside the executable.
// The certificate store's own functions (crypt32, ncrypt, CryptoAPI) are in certstore's call table.
#pragma once

#include <windows.h>
// After windows.h: both need its types.
#include <bcrypt.h>
#include <winhttp.h>

namespace qa::win {

struct Bcrypt {
    decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider;
    decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider;
    decltype(&::BCryptCreateHash) BCryptCreateHash;
    decltype(&::BCryptHashData) BCryptHashData;
    decltype(&::BCryptFinishHash) BCryptFinishHash;
    decltype(&::BCryptDestroyHash) BCryptDestroyHash;
    decltype(&::BCryptImportKeyPair) BCryptImportKeyPair;
    decltype(&::BCryptDestroyKey) BCryptDestroyKey;
    decltype(&::BCryptVerifySignature) BCryptVerifySignature;
    decltype(&::BCryptGenRandom) BCryptGenRandom;
};
const Bcrypt& bcrypt();

struct WinHttp {
    decltype(&::WinHttpOpen) WinHttpOpen;
    decltype(&::WinHttpConnect) WinHttpConnect;
    decltype(&::WinHttpOpenRequest) WinHttpOpenRequest;
    decltype(&::WinHttpCloseHandle) WinHttpCloseHandle;
    decltype(&::WinHttpCrackUrl) WinHttpCrackUrl;
    decltype(&::WinHttpSetOption) WinHttpSetOption;
    decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts;
    decltype(&::WinHttpSetStatusCallback) WinHttpSetStatusCallback;
    decltype(&::WinHttpSendRequest) WinHttpSendRequest;
    decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse;
    decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders;
    decltype(&::WinHttpReadData) WinHttpReadData;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser;
    // Where WinHTTP's own error texts live (null when winhttp.dll could not be loaded).
    HMODULE module;
};
const WinHttp& winhttp();

// The registry (written by registration, read by the diagnostic report) and the security descriptors of the
// installer's private folder.
struct Advapi32 {
    decltype(&::RegCreateKeyExW) RegCreateKeyExW;
    decltype(&::RegSetValueExW) RegSetValueExW;
    decltype(&::RegDeleteKeyW) RegDeleteKeyW;
    decltype(&::RegCloseKey) RegCloseKey;
    decltype(&::RegOpenKeyExW) RegOpenKeyExW;
    decltype(&::RegQueryValueExW) RegQueryValueExW;
    decltype(&::OpenProcessToken) OpenProcessToken;
    decltype(&::GetTokenInformation) GetTokenInformation;
    decltype(&::GetLengthSid) GetLengthSid;
    decltype(&::InitializeAcl) InitializeAcl;
    decltype(&::AddAccessAllowedAceEx) AddAccessAllowedAceEx;
    decltype(&::InitializeSecurityDescriptor) InitializeSecurityDescriptor;
    decltype(&::SetSecurityDescriptorDacl) SetSecurityDescriptorDacl;
    decltype(&::SetSecurityDescriptorControl) SetSecurityDescriptorControl;
};
const Advapi32& advapi32();

// The dialogs, and what holds the task dialog's buttons back for its first moments on the screen.
struct User32 {
    decltype(&::MessageBoxW) MessageBoxW;
    decltype(&::IsWindow) IsWindow;
    decltype(&::SendMessageW) SendMessageW;
    decltype(&::EnumChildWindows) EnumChildWindows;
    decltype(&::GetDlgCtrlID) GetDlgCtrlID;
    decltype(&::EnableWindow) EnableWindow;
};
const User32& user32();

}  // namespace qa::win
