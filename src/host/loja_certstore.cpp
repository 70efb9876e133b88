#include "host/loja_certstore.hpp"

#include "host/dialogos.hpp"
#include "host/impressao.hpp"
#include "host/listar.hpp"

namespace host {

Dialogos dialogosDaPlataforma() { return Dialogos{perguntarNaTela, perguntarSimOuNao}; }

lojaCertstore::lojaCertstore(Abridor abridor, Dialogos dialogos)
    : abridor_(std::move(abridor)), dialogos_(std::move(dialogos)) {}

qa::Error lojaCertstore::abrir() {
    if (store_) return nullptr;
    auto store = abridor_();
    if (!store) return store.error();
    if (!*store) return qa::plainError("failed to open system cert store");
    store_ = std::move(*store);
    return nullptr;
}

qa::Result<std::vector<Certificado>> lojaCertstore::Listar() {
    if (qa::Error e = abrir()) return qa::fail(std::move(e));
    auto identidades = store_->Identities();
    if (!identidades) return qa::fail(identidades.error());

    std::vector<Certificado> lista;
    lista.reserve(identidades->size());
    for (auto& id : *identidades) {
        if (!id) continue;
        auto cert = id->Certificate();
        // An identity whose certificate cannot be read or parsed is left out without a report.
        if (!cert || !*cert) continue;
        Certificado c;
        c.Cert = std::move(*cert);
        if (auto cadeia = id->CertificateChain()) c.Cadeia = std::move(*cadeia);
        if (auto* namer = dynamic_cast<certstore::ProviderNamer*>(id.get()))
            c.Provedor = namer->ProviderName();
        if (auto* onde = dynamic_cast<certstore::KeyLocation*>(id.get()))
            c.Tipo = tipoPorToken(onde->InSoftware(), c.Provedor, onde->ModuleName());
        // The identity of the latest listing is the one later signatures use; the one it
        // replaces is released here.
        identidade_[impressao(*c.Cert)] = std::move(id);
        lista.push_back(std::move(c));
    }
    return lista;
}

qa::Result<std::shared_ptr<certstore::Signer>> lojaCertstore::assinante(const Certificado& cert) {
    const auto it = cert.Cert ? identidade_.find(impressao(*cert.Cert)) : identidade_.end();
    if (it == identidade_.end()) return qa::fail(qa::plainError("certificado não encontrado"));
    auto signer = it->second->Signer();
    if (!signer) return qa::fail(signer.error());
    if (!*signer) return qa::fail(qa::plainError("certificado sem chave privada"));
    return std::move(*signer);
}

namespace {

// Ends, when the request's signatures are done (made or failed), what they left on the token: its
// login and the PIN typed for them.
class FimDoPedido {
public:
    explicit FimDoPedido(certstore::Signer& s) : sessao_(dynamic_cast<certstore::SigningSession*>(&s)) {}
    ~FimDoPedido() {
        if (sessao_) sessao_->EndSigning();
    }
    FimDoPedido(const FimDoPedido&) = delete;
    FimDoPedido& operator=(const FimDoPedido&) = delete;

private:
    certstore::SigningSession* sessao_;
};

}  // namespace

qa::Result<Bytes> lojaCertstore::Assinar(const Certificado& cert, std::span<const uint8_t> resumo) {
    auto signer = assinante(cert);
    if (!signer) return qa::fail(signer.error());
    const FimDoPedido fim(**signer);
    auto assinatura = (*signer)->Sign(resumo, certstore::Hash::SHA256);
    if (!assinatura) return qa::fail(assinatura.error());
    return std::move(*assinatura);
}

qa::Result<std::vector<Bytes>> lojaCertstore::AssinarVarios(const Certificado& cert,
                                                          const std::vector<Bytes>& resumos) {
    auto signer = assinante(cert);
    if (!signer) return qa::fail(signer.error());
    // One login and one PIN for the whole batch, ended with it.
    const FimDoPedido fim(**signer);
    std::vector<Bytes> assinaturas;
    assinaturas.reserve(resumos.size());
    for (const Bytes& resumo : resumos) {
        auto assinatura = (*signer)->Sign(resumo, certstore::Hash::SHA256);
        // All or nothing: the signatures made so far are dropped.
        if (!assinatura) return qa::fail(assinatura.error());
        assinaturas.push_back(std::move(*assinatura));
    }
    return assinaturas;
}

bool lojaCertstore::Confirmar(uint64_t janela, const std::string& titulo, const std::string& texto) {
    // A plain question whose Return answers no.
    return dialogos_.simOuNao(janela, titulo, texto, Padrao::Nao);
}

bool lojaCertstore::ConfirmarPergunta(uint64_t janela, const Pergunta& p) {
    // The whole question, Return accepting; when it cannot be shown, the same question as plain
    // text, Return refusing.
    if (const auto resposta = dialogos_.pergunta(janela, p, Padrao::Sim)) return *resposta;
    return dialogos_.simOuNao(janela, p.Titulo, p.Texto(), Padrao::Nao);
}

}  // namespace host
