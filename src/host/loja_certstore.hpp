// The certificate source of host mode over a certificate source of certstore.hpp (the Windows
// component on Windows, NSS on Linux; the Windows component over its stand-in in tests), the
// identities of the latest listing kept by certificate id, and the questions put through the
// platform dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "certstore/certstore.hpp"
#include "certstore/key_failure.hpp"
#include "common/erro.hpp"
#include "host/dialogos.hpp"
#include "host/loja.hpp"
#include "host/pergunta.hpp"
#include "x509/certificate.hpp"

namespace host {

// The platform calls behind the two question operations; tests put recorders here.
struct Dialogos {
    // The whole question; nullopt when it could not be shown (host/dialogos.hpp).
    std::function<std::optional<bool>(uint64_t janela, const Pergunta& p, Padrao padrao)> pergunta;
    // A plain yes/no question; true only for yes.
    std::function<bool(uint64_t janela, const std::string& titulo, const std::string& texto, Padrao padrao)>
        simOuNao;
};
// The real dialogs of the platform.
Dialogos dialogosDaPlataforma();

class lojaCertstore final : public Loja, public AssinadorEmLote, public ConfirmadorRico {
public:
    using Abridor = std::function<qa::Result<std::shared_ptr<certstore::Store>>()>;

    // The store that `abridor` opens on first use, and the questions put through `dialogos`.
    lojaCertstore(Abridor abridor, Dialogos dialogos);

    // Opens the store unless it is already open; a failure leaves it closed, so the next call
    // tries again.
    qa::Error abrir();

    qa::Result<std::vector<Certificado>> Listar() override;
    qa::Result<Bytes> Assinar(const Certificado& cert, std::span<const uint8_t> resumo) override;
    qa::Result<std::vector<Bytes>> AssinarVarios(const Certificado& cert,
                                                 const std::vector<Bytes>& resumos) override;
    bool Confirmar(uint64_t janela, const std::string& titulo, const std::string& texto) override;
    bool ConfirmarPergunta(uint64_t janela, const Pergunta& p) override;

    // How many identities the latest listings recorded (one per certificate id).
    size_t identidadesConhecidas() const { return identidade_.size(); }

private:
    qa::Result<std::shared_ptr<certstore::Signer>> assinante(const Certificado& cert);

    Abridor abridor_;
    Dialogos dialogos_;
    std::shared_ptr<certstore::Store> store_;
    std::map<std::string, std::shared_ptr<certstore::Identity>> identidade_;
};

}  // namespace host
