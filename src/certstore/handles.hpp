// One owning type per kind of platform handle. Each releases its handle through the call layer
// exactly once, when reset or destroyed.
#pragma once

#include <utility>

#include "certstore/calls.hpp"

namespace certstore {

template <class H, void (*Release)(H)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    H get() const { return h_; }
    explicit operator bool() const { return h_ != H{}; }
    // Gives up ownership without releasing.
    H release() { return std::exchange(h_, H{}); }
    void reset(H h = H{}) {
        if (H old = std::exchange(h_, h); old != H{}) Release(old);
    }

private:
    H h_{};
};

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
