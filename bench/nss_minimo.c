/* The baseline of a cold "listar" over NSS: the least a program does to answer it. Opens the NSS
 * database read-only, lists the user certificates, finds each one's key, builds each chain and
 * Base64s each certificate; prints how many. Usage: nss_minimo DIR (the database folder). */
#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <nssb64.h>
#include <pk11pub.h>
#include <prtime.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char spec[4096];
    snprintf(spec, sizeof spec, "sql:%s", argv[1]);
    if (NSS_Initialize(spec, "", "", SECMOD_DB,
                       NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE) != SECSuccess)
        return 1;
    CERTCertList* certs = PK11_ListCerts(PK11CertListUserUnique, NULL);
    size_t n = 0, bytes = 0;
    for (CERTCertListNode* c = CERT_LIST_HEAD(certs); certs && !CERT_LIST_END(c, certs);
         c = CERT_LIST_NEXT(c)) {
        SECKEYPrivateKey* k = PK11_FindKeyByAnyCert(c->cert, NULL);
        if (!k) continue;
        SECKEY_DestroyPrivateKey(k);
        CERTCertList* cadeia = CERT_GetCertChainFromCert(c->cert, PR_Now(), certUsageEmailSigner);
        for (CERTCertListNode* e = CERT_LIST_HEAD(cadeia); cadeia && !CERT_LIST_END(e, cadeia);
             e = CERT_LIST_NEXT(e)) {
            char* b64 = NSSBase64_EncodeItem(NULL, NULL, 0, &e->cert->derCert);
            if (b64) {
                for (const char* p = b64; *p; ++p) bytes++;
                PORT_Free(b64);
            }
        }
        if (cadeia) CERT_DestroyCertList(cadeia);
        n++;
    }
    if (certs) CERT_DestroyCertList(certs);
    printf("%zu %zu\n", n, bytes);
    return NSS_Shutdown() == SECSuccess ? 0 : 1;
}
