// The certificate source as the request handlers see it: the computer's certificates, signing
// with them, and yes/no questions to the user. Optional capabilities are separate interfaces that
// a source may also implement; handlers ask for them with dynamic_cast.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/erro.hpp"
#include "x509/certificate.hpp"

namespace host {

using qa::Bytes;

struct Certificado {
    x509::CertificatePtr Cert;
    // The chain as the source gives it, the certificate itself first; absent when it could not
    // be read.
    std::optional<std::vector<x509::CertificatePtr>> Cadeia;
    // Name of the provider holding the private key; empty when unknown.
    std::string Provedor;
    // The key-storage kind when the source knows it better than the provider's name tells;
    // empty: the listing derives it from Provedor.
    std::string Tipo;
};

class Loja {
public:
    virtual ~Loja() = default;
    virtual qa::Result<Bytes> Assinar(const Certificado& cert, std::span<const uint8_t> resumo) = 0;
    virtual bool Confirmar(uint64_t janela, const std::string& titulo, const std::string& texto) = 0;
    virtual qa::Result<std::vector<Certificado>> Listar() = 0;
};

// Optional: signs many digests with one certificate in one call.
class AssinadorEmLote {
public:
    virtual ~AssinadorEmLote() = default;
    virtual qa::Result<std::vector<Bytes>> AssinarVarios(const Certificado& cert,
                                                         const std::vector<Bytes>& resumos) = 0;
};

// The process's certificate source.
std::unique_ptr<Loja> novaLoja();

}  // namespace host
