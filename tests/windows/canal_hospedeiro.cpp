// A host for the pipe test under Wine (canal_wintest.cpp): the real start of host mode and the real
// request loop over a certificate source that prints while it lists, asks and signs, by every route
// a provider DLL might take. It lists the certificate in the DER file named by its first argument,
// agrees to every question and signs with bytes that do not verify.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/plataforma.hpp"
#include "host/protocolo.hpp"
#include "x509/certificate.hpp"

namespace {

void imprimir(const char* onde) {
    std::printf("%s: printf\n", onde);
    std::fflush(stdout);
    std::cout << onde << ": cout" << std::endl;
    std::fprintf(stderr, "%s: stderr\n", onde);
    const std::string bruto = std::string(onde) + ": _write\n";
    (void)_write(1, bruto.data(), static_cast<unsigned>(bruto.size()));
    for (const DWORD qual : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        DWORD n = 0;
        WriteFile(GetStdHandle(qual), bruto.data(), static_cast<DWORD>(bruto.size()), &n, nullptr);
    }
}

class LojaQueImprime final : public host::Loja {
public:
    explicit LojaQueImprime(x509::CertificatePtr cert) : cert_(std::move(cert)) {}
    qa::Result<std::vector<host::Certificado>> Listar() override {
        imprimir("listar");
        return std::vector<host::Certificado>{
            {cert_, std::nullopt, "Microsoft Software Key Storage Provider"}};
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override {
        imprimir("confirmar");
        return true;
    }
    qa::Result<qa::Bytes> Assinar(const host::Certificado&, std::span<const uint8_t>) override {
        imprimir("assinar");
        return qa::Bytes(256, 0x5A);
    }

private:
    x509::CertificatePtr cert_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream f(argv[1], std::ios::binary);
    const qa::Bytes der(std::istreambuf_iterator<char>(f), {});
    auto cert = x509::parseCertificate(der);
    if (!cert) return 2;
    auto canal = host::tomarCanalDoNavegador();
    LojaQueImprime loja(*cert);
    host::atender(*canal.entrada, *canal.saida, loja, 0);
    return 0;
}
