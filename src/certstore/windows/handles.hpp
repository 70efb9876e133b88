// The owning types of the certificate-access handles: each releases its handle through the call
// layer exactly once, when reset or destroyed.
#pragma once

#include "certstore/windows/calls.hpp"
#include "common/unique_handle.hpp"

namespace certstore {

using qa::UniqueHandle;

namespace release {
// Flags 0: neither forced nor checked; contexts still referenced keep their memory.
inline void store(HCERTSTORE h) { calls().CertCloseStore(h, 0); }
inline void certContext(PCCERT_CONTEXT c) { calls().CertFreeCertificateContext(c); }
inline void chainContext(PCCERT_CHAIN_CONTEXT c) { calls().CertFreeCertificateChain(c); }
inline void hash(HCRYPTHASH h) { calls().CryptDestroyHash(h); }
inline void capiProv(HCRYPTPROV h) { calls().CryptReleaseContext(h, 0); }
inline void ncryptKey(NCRYPT_KEY_HANDLE h) { calls().NCryptFreeObject(h); }
inline void localMemory(char* p) { calls().LocalFree(p); }
}  // namespace release

using UniqueStore = UniqueHandle<HCERTSTORE, release::store>;
using UniqueCertContext = UniqueHandle<PCCERT_CONTEXT, release::certContext>;
using UniqueChainContext = UniqueHandle<PCCERT_CHAIN_CONTEXT, release::chainContext>;
using UniqueHash = UniqueHandle<HCRYPTHASH, release::hash>;
using UniqueCapiProv = UniqueHandle<HCRYPTPROV, release::capiProv>;
using UniqueNcryptKey = UniqueHandle<NCRYPT_KEY_HANDLE, release::ncryptKey>;
using UniqueLocalText = UniqueHandle<char*, release::localMemory>;

}  // namespace certstore
