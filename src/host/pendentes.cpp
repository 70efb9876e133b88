// Temporary: handlers whose real implementation is still being written. Each function moves to
// its own file as it is built; this file disappears when the last one has moved.
#include "host/acoes.hpp"
#include "host/instalar.hpp"

namespace host {

Resultado listar(Loja&) { return falha("Ação desconhecida.", "acao"); }
Resultado assinar(const Pedido&, Loja&, uint64_t) { return falha("Ação desconhecida.", "acao"); }
Resultado assinarLote(const Pedido&, Loja&, uint64_t) { return falha("Ação desconhecida.", "acao"); }
Resultado verificarAtualizacao() { return falha("Ação desconhecida.", "acao"); }
Resultado atualizar(Loja&, uint64_t) { return falha("Ação desconhecida.", "acao"); }
int comandoInstalar(const std::vector<std::string>&) { return 1; }
int comandoDesinstalar() { return 1; }

namespace {
class LojaVazia final : public Loja {
public:
    qa::Result<Bytes> Assinar(const Certificado&, std::span<const uint8_t>) override {
        return qa::fail(qa::plainError("certificado não encontrado"));
    }
    bool Confirmar(uint64_t, const std::string&, const std::string&) override { return false; }
    qa::Result<std::vector<Certificado>> Listar() override { return std::vector<Certificado>{}; }
};
}  // namespace

std::unique_ptr<Loja> novaLoja() { return std::make_unique<LojaVazia>(); }

}  // namespace host
