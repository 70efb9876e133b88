// RSASSA-PKCS1-v1_5 over a SHA-256 digest with an OpenSSL key: the signature a certificate source
// returns, made by the tests' own keys. Native tests only.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <span>
#include <stdexcept>

#include "common/erro.hpp"

namespace teste {

inline qa::Bytes assinarCom(EVP_PKEY* k, std::span<const uint8_t> resumo) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    size_t n = 0;
    EVP_PKEY_sign(ctx.get(), nullptr, &n, resumo.data(), resumo.size());
    qa::Bytes s(n);
    if (EVP_PKEY_sign(ctx.get(), s.data(), &n, resumo.data(), resumo.size()) != 1)
        throw std::runtime_error("sign");
    s.resize(n);
    return s;
}

}  // namespace teste
