// Trusts a test certificate authority in the current user's "Root" store of the Wine prefix, for
// the update round against the local HTTPS site:
//
//   confiar_raiz.exe <certificate.der>
//
// Exit status 0 when the certificate is in the store, 1 with a message otherwise.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("uso: confiar_raiz <certificado.der>\n", stderr);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fputs("confiar_raiz: certificado vazio ou ilegível\n", stderr);
        return 1;
    }
    HCERTSTORE raiz = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (raiz == nullptr) {
        std::fprintf(stderr, "CertOpenStore: %lu\n", GetLastError());
        return 1;
    }
    const BOOL ok = CertAddEncodedCertificateToStore(raiz, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD erro = GetLastError();
    // The prefix keeps the certificate only once the store handle is closed.
    CertCloseStore(raiz, 0);
    if (!ok) {
        std::fprintf(stderr, "CertAddEncodedCertificateToStore: %lu\n", erro);
        return 1;
    }
    return 0;
}
