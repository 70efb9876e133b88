#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "versoes_teste.hpp"
#include "x509/crypto.hpp"

namespace teste {

// The key as `openssl rsa -outform MSBLOB` wrote it at configure time, imported into the AES
// provider (the one whose hashes include SHA-256); CryptoAPI signs little-endian, so the bytes are
// turned round.
qa::Bytes assinarComChaveDeTeste(std::span<const uint8_t> dados, std::string_view nome) {
    std::ifstream f(std::string(QA_CHAVES_TESTE) + "/" + std::string(nome) + ".msblob", std::ios::binary);
    const qa::Bytes blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (blob.empty()) return {};
    // A named container of its own per key: the imported key becomes that container's key of its kind.
    const std::wstring recipiente = L"qa-versoes-teste-" + std::wstring(nome.begin(), nome.end());
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, recipiente.c_str(), nullptr, PROV_RSA_AES, 0) &&
        !CryptAcquireContextW(&prov, recipiente.c_str(), nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        return {};
    }
    qa::Bytes assinatura;
    HCRYPTKEY chave = 0;
    HCRYPTHASH hash = 0;
    if (CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &chave) &&
        CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
        CryptHashData(hash, dados.data(), static_cast<DWORD>(dados.size()), 0)) {
        // The blob says which kind of key it is (OpenSSL writes an exchange key); the other is tried too.
        for (const DWORD tipo : {DWORD{AT_KEYEXCHANGE}, DWORD{AT_SIGNATURE}}) {
            DWORD tamanho = 0;
            if (!CryptSignHashW(hash, tipo, nullptr, 0, nullptr, &tamanho)) continue;
            assinatura.resize(tamanho);
            if (CryptSignHashW(hash, tipo, nullptr, 0, assinatura.data(), &tamanho)) {
                assinatura.resize(tamanho);
                std::reverse(assinatura.begin(), assinatura.end());
                break;
            }
            assinatura.clear();
        }
    }
    if (hash) CryptDestroyHash(hash);
    if (chave) CryptDestroyKey(chave);
    CryptReleaseContext(prov, 0);
    return assinatura;
}

std::string arquivoAssinatura(std::string_view dados, std::string_view nome) {
    const auto* p = reinterpret_cast<const uint8_t*>(dados.data());
    return crypto::b64(assinarComChaveDeTeste({p, dados.size()}, nome)) + "\n";
}

}  // namespace teste
