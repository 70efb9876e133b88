// The stand-in's implementations of the platform operations of the call table, by the DLL whose
// functions they stand in for.
#pragma once

#include <cstdarg>
#include <memory>

#include "common/win_status.hpp"
#include "objects.hpp"

namespace certstore::standin {

using namespace qa::winstatus;
// ERROR_READ_FAULT: a store folder that cannot be read for a reason other than permissions.
inline constexpr DWORD kErrorReadFault = 30;

// crypt32: stores and certificate contexts (crypt32.cpp), chains (chains.cpp).
HCERTSTORE certOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para);
BOOL certCloseStore(HCERTSTORE h, DWORD);
PCCERT_CONTEXT certDuplicateCertificateContext(PCCERT_CONTEXT p);
BOOL certFreeCertificateContext(PCCERT_CONTEXT p);
BOOL certGetCertificateContextProperty(PCCERT_CONTEXT p, DWORD id, void* data, DWORD* size);
BOOL cryptAcquireCertificatePrivateKey(PCCERT_CONTEXT p, DWORD flags, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* handle, DWORD* keySpec,
                                       BOOL* mustFree);
HCERTSTORE pfxImportCertStore(CRYPT_DATA_BLOB* blob, LPCWSTR password, DWORD flags);
PCCERT_CONTEXT certEnumCertificatesInStore(HCERTSTORE h, PCCERT_CONTEXT prev);
BOOL certAddCertificateContextToStore(HCERTSTORE h, PCCERT_CONTEXT p, DWORD disposition, PCCERT_CONTEXT* out);
PCCERT_CONTEXT certFindCertificateInStore(HCERTSTORE h, DWORD, DWORD flags, DWORD type, const void* para,
                                          PCCERT_CONTEXT prev);
BOOL certDeleteCertificateFromStore(PCCERT_CONTEXT p);
PCCERT_CHAIN_CONTEXT certFindChainInStore(HCERTSTORE h, DWORD encoding, DWORD flags, DWORD type,
                                          const void* para, PCCERT_CHAIN_CONTEXT prev);
void certFreeCertificateChain(PCCERT_CHAIN_CONTEXT p);

// advapi32: CryptoAPI providers and hash objects (advapi32.cpp).
BOOL cryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* out);
BOOL cryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* len, DWORD flags);
BOOL cryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags);
BOOL cryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR, DWORD flags, BYTE* sig, DWORD* len);
BOOL cryptDestroyHash(HCRYPTHASH hash);
BOOL cryptReleaseContext(HCRYPTPROV prov, DWORD flags);
BOOL cryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* len, DWORD flags);
BOOL cryptAcquireContextA(HCRYPTPROV* out, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags);

// ncrypt: key storage provider keys (ncrypt.cpp).
SECURITY_STATUS ncryptSignHash(NCRYPT_KEY_HANDLE key, void* padding, BYTE* value, DWORD valueLen, BYTE* sig,
                               DWORD sigLen, DWORD* result, DWORD flags);
SECURITY_STATUS ncryptFreeObject(NCRYPT_HANDLE h);
SECURITY_STATUS ncryptDeleteKey(NCRYPT_KEY_HANDLE h, DWORD flags);

// kernel32: the last error and the system's message texts (texts.cpp).
DWORD getLastError();
void setLastError(DWORD code);
DWORD formatMessageA(DWORD flags, LPCVOID, DWORD id, DWORD, LPSTR buffer, DWORD, va_list*);
HLOCAL localFree(HLOCAL p);

// Copies a property-style value out: the size when there is no buffer, kErrorMoreData when the
// buffer is too short.
BOOL copyOut(const void* data, DWORD size, BYTE* out, DWORD* outLen);

// A key handle for the key of `info`: a CNG key or a CryptoAPI provider, as the provider says.
std::unique_ptr<KeyObject> openKey(const KeyInfo& info, PkeyPtr pkey);

}  // namespace certstore::standin
