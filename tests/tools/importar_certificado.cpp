// Puts a certificate, and optionally its private key, into the current user's "MY" store, for the
// demo and the browser test.
//
//   Linux:   qa-importar-certificado CERT.pem [KEY.pem]
//            into the stand-in store ($XDG_DATA_HOME or ~/.local/share, quillar-assinador/MY); the key
//            gets the stand-in's default provider, "Microsoft Software Key Storage Provider".
//   Windows: qa-importar-certificado.exe CERT.pem|CERT.der [KEY.msblob]
//            into the real "MY" store; the key (a PRIVATEKEYBLOB, as `openssl rsa -outform MSBLOB`
//            writes it) goes into a container of "Microsoft Enhanced RSA and AES Cryptographic
//            Provider", which signs SHA-256 (the first-generation provider that PFX import picks
//            under Wine does not), and the certificate points to it.
//
// A certificate without a key is kept to complete the chains of the others. Exit status 0 on
// success; 1 with a message on standard error otherwise.
#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include "standin/standin.hpp"
#endif

namespace {

bool lerArquivo(const std::string& caminho, std::string& conteudo) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) return false;
    conteudo.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

int falhar(const std::string& texto) {
    std::fprintf(stderr, "qa-importar-certificado: %s\n", texto.c_str());
    return 1;
}

#ifdef _WIN32

const wchar_t kProvedor[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";

std::string codigo(const char* oque) {
    return std::string(oque) + " (" + std::to_string(GetLastError()) + ")";
}

// PEM or DER in, DER out.
bool paraDer(const std::string& texto, std::vector<BYTE>& der) {
    if (texto.rfind("-----BEGIN", 0) != 0) {
        der.assign(texto.begin(), texto.end());
        return true;
    }
    DWORD n = 0;
    if (!CryptStringToBinaryA(texto.data(), static_cast<DWORD>(texto.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &n, nullptr, nullptr))
        return false;
    der.resize(n);
    return CryptStringToBinaryA(texto.data(), static_cast<DWORD>(texto.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &n, nullptr, nullptr) != 0;
}

// Imports the key blob into a container named after the certificate.
std::string importarChave(const std::wstring& recipiente, const std::string& blob) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, recipiente.c_str(), kProvedor, PROV_RSA_AES, 0) &&
        !CryptAcquireContextW(&prov, recipiente.c_str(), kProvedor, PROV_RSA_AES, CRYPT_NEWKEYSET))
        return codigo("CryptAcquireContextW");
    HCRYPTKEY chave = 0;
    const bool ok = CryptImportKey(prov, reinterpret_cast<const BYTE*>(blob.data()),
                                   static_cast<DWORD>(blob.size()), 0, 0, &chave) != 0;
    const std::string erro = ok ? "" : codigo("CryptImportKey");
    if (ok) CryptDestroyKey(chave);
    CryptReleaseContext(prov, 0);
    return erro;
}

int importar(const std::string& certificado, const std::string* blob) {
    std::vector<BYTE> der;
    if (!paraDer(certificado, der)) return falhar("certificate is neither PEM nor DER");
    PCCERT_CONTEXT ctx =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!ctx) return falhar(codigo("CertCreateCertificateContext"));
    BYTE sha1[20];
    DWORD n = sizeof sha1;
    const bool temId = CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, sha1, &n) != 0;
    CertFreeCertificateContext(ctx);
    if (!temId) return falhar(codigo("CertGetCertificateContextProperty"));
    std::wstring recipiente = L"qa-";
    for (DWORD i = 0; i < n; ++i) {
        static const wchar_t digitos[] = L"0123456789ABCDEF";
        recipiente += digitos[sha1[i] >> 4];
        recipiente += digitos[sha1[i] & 15];
    }
    if (blob) {
        if (std::string e = importarChave(recipiente, *blob); !e.empty()) return falhar(e);
    }

    // Wine keeps an addition only once the store handle that made it is closed.
    HCERTSTORE loja = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    if (!loja) return falhar(codigo("CertOpenStore"));
    PCCERT_CONTEXT adicionado = nullptr;
    if (!CertAddEncodedCertificateToStore(loja, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &adicionado)) {
        const std::string e = codigo("CertAddEncodedCertificateToStore");
        CertCloseStore(loja, 0);
        return falhar(e);
    }
    bool ok = true;
    std::string erro;
    if (blob) {
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = recipiente.data();
        info.pwszProvName = const_cast<wchar_t*>(kProvedor);
        info.dwProvType = PROV_RSA_AES;
        info.dwKeySpec = AT_KEYEXCHANGE;  // the blob's algorithm is CALG_RSA_KEYX
        ok = CertSetCertificateContextProperty(adicionado, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != 0;
        if (!ok) erro = codigo("CertSetCertificateContextProperty");
    }
    CertFreeCertificateContext(adicionado);
    CertCloseStore(loja, 0);
    return ok ? 0 : falhar(erro);
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return falhar("usage: qa-importar-certificado CERT [KEY]");
    std::string certificado, chave;
    if (!lerArquivo(argv[1], certificado)) return falhar(std::string("cannot read ") + argv[1]);
    if (argc == 3 && !lerArquivo(argv[2], chave)) return falhar(std::string("cannot read ") + argv[2]);
#ifdef _WIN32
    return importar(certificado, argc == 3 ? &chave : nullptr);
#else
    if (qa::Error e = certstore::standin::addPem(certificado, chave, "")) return falhar(qa::errorText(e));
    return 0;
#endif
}
