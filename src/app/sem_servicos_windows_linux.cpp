// The certificate component's call table in the Linux product, which has no Windows certificate
// services: its certificates come from NSS (src/certstore/nss). Binding the table here keeps the
// file-backed stand-in of those services, the test double of this table, out of the product.
// Opening a store fails; every other entry needs a store or a context that only an open store
// gives, so it is never reached.
#include "certstore/windows/calls.hpp"

namespace certstore {
namespace {

thread_local DWORD ultimoErro = 0;

DWORD getLastError() { return ultimoErro; }
void setLastError(DWORD e) { ultimoErro = e; }

// ERROR_NOT_SUPPORTED: there is no such store on this system.
constexpr DWORD kSemSuporte = 50;

HCERTSTORE certOpenStore(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
    ultimoErro = kSemSuporte;
    return nullptr;
}

DWORD formatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list*) { return 0; }
HLOCAL localFree(HLOCAL) { return nullptr; }

}  // namespace

const Calls& platformCalls() {
    static const Calls table{
        .CertOpenStore = certOpenStore,
        .GetLastError = getLastError,
        .SetLastError = setLastError,
        .FormatMessageA = formatMessageA,
        .LocalFree = localFree,
    };
    return table;
}

Calls& calls() {
    static Calls table = platformCalls();
    return table;
}

}  // namespace certstore
