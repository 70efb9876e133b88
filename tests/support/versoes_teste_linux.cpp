/*
 * Signs test data on Linux with the build's throwaway keys: <nome>.pem is read from the
 * QA_CHAVES_TESTE folder and signs with SHA-256 through OpenSSL's one-shot EVP_DigestSign, and
 * arquivoAssinatura wraps the result in Base64 and a line feed.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "versoes_teste.hpp"
#include "x509/crypto.hpp"

namespace teste {

qa::Bytes assinarComChaveDeTeste(std::span<const uint8_t> dados, std::string_view nome) {
    const std::string caminho = std::string(QA_CHAVES_TESTE) + "/" + std::string(nome) + ".pem";
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(caminho.c_str(), "r"), std::fclose);
    if (!f) return {};
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> chave(
        PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t tamanho = 0;
    // The first EVP_DigestSign, given no output buffer, only reports how many bytes to allocate;
    // any failure up to here, including a missing or unreadable key file, gives empty bytes.
    if (!chave || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &tamanho, dados.data(), dados.size()) != 1) {
        return {};
    }
    qa::Bytes assinatura(tamanho);
    if (EVP_DigestSign(ctx.get(), assinatura.data(), &tamanho, dados.data(), dados.size()) != 1) return {};
    // The second call sets tamanho to the length actually written, which may be below the first
    // estimate.
    assinatura.resize(tamanho);
    return assinatura;
}

std::string arquivoAssinatura(std::string_view dados, std::string_view nome) {
    const auto* p = reinterpret_cast<const uint8_t*>(dados.data());
    return crypto::b64(assinarComChaveDeTeste({p, dados.size()}, nome)) + "\n";
}

}  // namespace teste
