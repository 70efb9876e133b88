// The Windows build's certificate source against the real store of the current user (under Wine:
// with only CertFindChainInStore emulated, see support/wine_chain_emulation.hpp): the fixtures of
// tests/fixtures/certstore put into "MY" under containers of our own, requests for them, and
// signature checks. Shared by catalogo_wintest.cpp and catalogo_wintela.cpp.
#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "x509/certificate.hpp"
#include "x509/crypto.hpp"

namespace catalogo {

using qa::Bytes;

// Provider names used both to create the key containers and in each certificate's key provider
// info; the listing is expected to report the AES one for leaf1.
inline const wchar_t kAes[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
inline const wchar_t kLegado[] = L"Microsoft Enhanced Cryptographic Provider v1.0";

// Fixtures are found from this header's compile-time path, prefixed with Z:, the drive Wine maps
// to the Unix root by default. A missing file adds a failure but still returns empty bytes, so the
// caller goes on.
inline Bytes fixture(const std::string& nome) {
    std::string pasta = __FILE__;
    pasta = pasta.substr(0, pasta.find_last_of("/\\"));
    std::ifstream in("Z:" + pasta + "/../fixtures/certstore/" + nome, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << nome;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Only Wine's ntdll exports wine_get_version.
inline bool sobWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Opens the named container, or creates it with CRYPT_NEWKEYSET when it does not exist yet, so
// repeated runs in the same prefix reuse it. The imported key stays in the container after the
// handles are released. A failed ASSERT returns from this function only.
inline void importarChave(const wchar_t* recipiente, const wchar_t* provedor, DWORD tipo, const Bytes& blob) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, recipiente, provedor, tipo, 0)) {
        ASSERT_TRUE(CryptAcquireContextW(&prov, recipiente, provedor, tipo, CRYPT_NEWKEYSET))
            << GetLastError();
    }
    HCRYPTKEY k = 0;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &k))
        << GetLastError();
    CryptDestroyKey(k);
    CryptReleaseContext(prov, 0);
}

// Adds a certificate to "MY", with its key's container when given; the store is closed at once,
// since only then does Wine keep the addition.
inline void adicionar(const Bytes& der, const wchar_t* recipiente, const wchar_t* provedor, DWORD tipo) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(s, nullptr) << GetLastError();
    PCCERT_CONTEXT ctx = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &ctx))
        << GetLastError();
    // Without a container the certificate gets no key link, as for the CA.
    if (recipiente) {
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = const_cast<wchar_t*>(recipiente);
        info.pwszProvName = const_cast<wchar_t*>(provedor);
        info.dwProvType = tipo;
        info.dwKeySpec = AT_KEYEXCHANGE;  // the blob's algorithm is CALG_RSA_KEYX
        EXPECT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            << GetLastError();
    }
    // The context returned by the add call must be freed before the store is closed.
    CertFreeCertificateContext(ctx);
    CertCloseStore(s, 0);
}

// The id a request names: the uppercase hex SHA-1 of the certificate's DER, matched against each
// listing entry's id.
inline std::string id(const std::string& fixtureNome) {
    const Bytes der = fixture(fixtureNome);
    return crypto::hexUpper(crypto::sha1(der));
}

inline std::string pedidoAssinar(const std::string& certId, const Bytes& resumo) {
    return R"({"acao":"assinar","origem":"app://quillar-pdf-desktop","dados":{"id":")" + certId +
           R"(","hash_b64":")" + crypto::b64(resumo) + R"(","documento":"contrato de locação.pdf"}})";
}

// Items are joined with commas and named doc1.pdf, doc2.pdf and so on.
inline std::string pedidoLote(const std::string& certId, const std::vector<Bytes>& resumos) {
    std::string itens;
    for (size_t i = 0; i < resumos.size(); ++i) {
        itens += std::string(i ? "," : "") + R"({"hash_b64":")" + crypto::b64(resumos[i]) +
                 R"(","documento":"doc)" + std::to_string(i + 1) + R"(.pdf"})";
    }
    return R"({"acao":"assinar_lote","origem":"https://quillarpdf.com.br","dados":{"id":")" + certId +
           R"(","itens":[)" + itens + "]}}";
}

// Distinct 32-byte digests, each one repeated byte: resumos(3) fills them with 0x40, 0x41 and
// 0x42.
inline std::vector<Bytes> resumos(size_t n) {
    std::vector<Bytes> r;
    for (size_t i = 0; i < n; ++i) r.push_back(Bytes(32, static_cast<uint8_t>(0x40 + i)));
    return r;
}

// Checks an RSA SHA-256 signature over the digest with the certificate's modulus and exponent;
// false when the certificate or the base64 does not parse.
inline bool confere(const Bytes& certDer, const Bytes& resumo, const std::string& assinaturaB64) {
    auto cert = x509::parseCertificate(certDer);
    auto sig = crypto::b64Decode(assinaturaB64);
    return cert && sig &&
           crypto::verifyRsaSha256((*cert)->publicKey.modulus, (*cert)->publicKey.exponent, resumo, *sig);
}

// The listing entry whose id equals certId, or null; entries without an id are skipped.
inline const json::Valor* item(const json::Valor& lista, const std::string& certId) {
    for (const auto& i : lista.itens) {
        if (const json::Valor* v = i.membro("id"); v && v->texto == certId) return &i;
    }
    return nullptr;
}

class CatalogoWine : public ::testing::Test {
protected:
    // Runs once per suite. The same key blob goes into two containers under two providers, so
    // leaf1 and leaf2 share a key and differ only in provider; the CA is added with no key.
    static void SetUpTestSuite() {
        const Bytes blob = fixture("leaf.msblob");
        importarChave(L"qa-catalogo-aes", kAes, PROV_RSA_AES, blob);
        importarChave(L"qa-catalogo-legado", kLegado, PROV_RSA_FULL, blob);
        adicionar(fixture("ca.der"), nullptr, nullptr, 0);
        adicionar(fixture("leaf1.der"), L"qa-catalogo-aes", kAes, PROV_RSA_AES);
        adicionar(fixture("leaf2.der"), L"qa-catalogo-legado", kLegado, PROV_RSA_FULL);
    }
};

}  // namespace catalogo
