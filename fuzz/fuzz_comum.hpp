// Pieces shared by the fuzz targets: in-memory streams and a certificate source whose answers come
// from the input, so that every handler path can be reached without the platform.
#pragma once

#include <cstdlib>
#include <string>

#include "host/atualizar.hpp"
#include "host/loja.hpp"
#include "host/plataforma.hpp"
#include "host/protocolo.hpp"

namespace fuzz {

class FluxoFixo final : public host::Fluxo {
public:
    explicit FluxoFixo(std::string e = {}) : entrada_(std::move(e)) {}
    long ler(void* d, size_t n) override {
        // Short reads on purpose: the reader must put frames together from pieces.
        const size_t k = std::min({n, entrada_.size() - pos_, size_t{4093}});
        std::copy_n(entrada_.data() + pos_, k, static_cast<char*>(d));
        pos_ += k;
        return static_cast<long>(k);
    }
    bool escrever(const void* o, size_t n) override {
        escrito.append(static_cast<const char*>(o), n);
        return true;
    }
    std::string escrito;

private:
    std::string entrada_;
    size_t pos_ = 0;
};

// Lists nothing, refuses every question, and would fail any signature; the network is never used.
class LojaRoteirizada final : public host::Loja {
public:
    LojaRoteirizada(const uint8_t*, size_t) {}
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        std::abort();  // no certificate is ever listed, so nothing can reach signing
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override { return false; }
    qa::Result<std::vector<host::Certificado>> Listar() override { return std::vector<host::Certificado>{}; }
};

inline qa::Result<qa::Bytes> semRede(const std::string&, int64_t) {
    return qa::fail(qa::plainError("sem rede"));
}
inline qa::Error semInstalador(const std::string&, std::span<const uint8_t>) { std::abort(); }
inline void semSaida() { std::abort(); }

inline void preparar() {
    host::baixar = semRede;
    host::iniciarInstalador = semInstalador;
    host::sair = semSaida;
}

}  // namespace fuzz
