// The call layer bound to the stand-in: the Linux binding of the component's platform calls.
#include "certstore/windows/calls.hpp"
#include "ops.hpp"

namespace certstore {

const Calls& platformCalls() {
    using namespace standin;
    // Designated initializers must follow the order in which Calls declares its members, so a new
    // entry goes in at its declared place.
    static const Calls table{
        .CertOpenStore = certOpenStore,
        .CertCloseStore = certCloseStore,
        .CertFindChainInStore = certFindChainInStore,
        .CertFreeCertificateChain = certFreeCertificateChain,
        .CertDuplicateCertificateContext = certDuplicateCertificateContext,
        .CertFreeCertificateContext = certFreeCertificateContext,
        .CertGetCertificateContextProperty = certGetCertificateContextProperty,
        .CryptAcquireCertificatePrivateKey = cryptAcquireCertificatePrivateKey,
        .CryptCreateHash = cryptCreateHash,
        .CryptGetHashParam = cryptGetHashParam,
        .CryptSetHashParam = cryptSetHashParam,
        .CryptSignHashA = cryptSignHashA,
        .CryptDestroyHash = cryptDestroyHash,
        .CryptReleaseContext = cryptReleaseContext,
        .NCryptSignHash = ncryptSignHash,
        .NCryptFreeObject = ncryptFreeObject,
        .GetLastError = getLastError,
        .SetLastError = setLastError,
        .FormatMessageA = formatMessageA,
        .LocalFree = localFree,
        .PFXImportCertStore = pfxImportCertStore,
        .CertEnumCertificatesInStore = certEnumCertificatesInStore,
        .CertAddCertificateContextToStore = certAddCertificateContextToStore,
        .CertFindCertificateInStore = certFindCertificateInStore,
        .CertDeleteCertificateFromStore = certDeleteCertificateFromStore,
        .NCryptDeleteKey = ncryptDeleteKey,
        .CryptAcquireContextA = cryptAcquireContextA,
        .CryptGetProvParam = cryptGetProvParam,
    };
    return table;
}

Calls& calls() {
    // A separate, writable copy made from platformCalls on first use: entries assigned through it
    // leave platformCalls' table untouched, so the original binding stays available to copy back.
    static Calls table = platformCalls();
    return table;
}

}  // namespace certstore
