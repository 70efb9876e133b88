#include "host/protocolo.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "certstore/abandoned_calls.hpp"
#include "host/acoes.hpp"
#include "host/versao.hpp"

namespace host {

void (*sair)() = encerrarProcesso;
std::chrono::steady_clock::time_point (*agora)() = std::chrono::steady_clock::now;

// ---------------------------------------------------------------- frames

namespace {

// Reads exactly n bytes. Returns how many were read before the stream ended (n on success), or
// -1 on a read error.
long lerTudo(Fluxo& f, char* destino, size_t n) {
    size_t lidos = 0;
    while (lidos < n) {
        const long r = f.ler(destino + lidos, n - lidos);
        if (r < 0) return -1;
        if (r == 0) break;
        lidos += static_cast<size_t>(r);
    }
    return static_cast<long>(lidos);
}

}  // namespace

qa::Result<std::string> lerMensagem(Fluxo& leitor) {
    unsigned char cabeca[4];
    const long n = lerTudo(leitor, reinterpret_cast<char*>(cabeca), 4);
    if (n < 0) return qa::fail(qa::plainError("erro de leitura"));
    if (n == 0) return qa::fail(qa::plainError("EOF"));
    if (n < 4) return qa::fail(qa::plainError("unexpected EOF"));
    const uint32_t tamanho = static_cast<uint32_t>(cabeca[0]) | (static_cast<uint32_t>(cabeca[1]) << 8) |
                             (static_cast<uint32_t>(cabeca[2]) << 16) |
                             (static_cast<uint32_t>(cabeca[3]) << 24);
    // Checked before anything is allocated or read.
    if (tamanho == 0 || tamanho > kLimiteQuadro) {
        return qa::fail(qa::plainError("mensagem com tamanho inválido"));
    }
    std::string corpo(tamanho, '\0');
    const long m = lerTudo(leitor, corpo.data(), tamanho);
    if (m < 0) return qa::fail(qa::plainError("erro de leitura"));
    if (static_cast<uint32_t>(m) < tamanho) return qa::fail(qa::plainError("EOF"));
    return corpo;
}

qa::Error escreverMensagem(Fluxo& escritor, const json::Valor& valor) {
    std::string quadro(4, '\0');
    json::escrever(quadro, valor);
    if (quadro.size() - 4 > kLimiteQuadro) {
        quadro.resize(4);
        json::escrever(quadro, resposta(falha("Resposta grande demais.", "grande")));
    }
    const auto n = static_cast<uint32_t>(quadro.size() - 4);
    for (int i = 0; i < 4; ++i) quadro[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    if (!escritor.escrever(quadro.data(), quadro.size()))
        return qa::plainError("falha ao escrever a resposta");
    return nullptr;
}

// ---------------------------------------------------------------- dispatch

namespace {

Resultado ping() {
    json::Valor d = json::Valor::objeto();
    d.com("protocolo", json::Valor::deInteiro(2));
    d.com("versao", json::Valor::deTexto(std::string(kVersao)));
    return sucesso(std::move(d));
}

bool instalando(const Resultado& r) {
    if (!r.dados || !r.dados->ehObjeto()) return false;
    const json::Valor* v = r.dados->membro("instalando");
    return v && v->tipo == json::Valor::Tipo::booleano && v->booleano;
}

}  // namespace

// An origin is a scheme, "://" and a host with no path, query, fragment or user information,
// compared byte for byte with the publisher's (host/editor.hpp); every allowed text is itself such an origin, so the
// exact comparison is the whole check (a trailing "/", other letter case or a port never matches).
bool origemPermitida(std::string_view origem, const Chamador& chamador) {
    const IdentidadeDoEditor* identidade = identidadeDaOrigem(origem);
    if (!identidade) return false;
    switch (identidade->tipo) {
        case TipoDeIdentidade::site:
            return true;
        case TipoDeIdentidade::aplicativo:
            return chamador.partida == Partida::aplicativo;
        case TipoDeIdentidade::extensaoChrome:
            return chamador.partida == Partida::chromium && chamador.id == identidade->nome;
        case TipoDeIdentidade::extensaoFirefox:
            // The add-on's uuid differs in every Firefox profile, so no fixed list can hold it;
            // Firefox names the add-on it started the host for.
            return chamador.partida == Partida::firefox && addOnDoEditor(chamador.id);
    }
    return false;
}

namespace {

bool ehAssinatura(std::string_view acao) { return acao == "assinar" || acao == "assinar_lote"; }

// A request decoded and its origin checked; `recusarAssinaturas` answers a signing request
// "recusado" without asking.
Resultado processarPedido(std::string_view corpo, Loja& loja, uint64_t janela, const Chamador& chamador,
                          bool recusarAssinaturas, std::string& acao) {
    Pedido p;
    const bool ok = json::decodificar(corpo, {
                                                 {"acao", json::texto(p.Acao)},
                                                 {"dados", json::bruto(p.Dados, corpo), true},
                                                 {"origem", json::texto(p.Origem)},
                                             });
    if (!ok) return falha("Pedido inválido.", "pedido");
    if (!origemPermitida(p.Origem, chamador)) {
        return falha("Este site não está autorizado a usar o Quillar Assinador.", "origem");
    }
    acao = p.Acao;
    if (p.Acao == "ping") return ping();
    if (p.Acao == "listar") return listar(p, loja);
    if (ehAssinatura(p.Acao) && recusarAssinaturas) return falha("A assinatura foi cancelada.", "recusado");
    if (p.Acao == "assinar") return assinar(p, loja, janela);
    if (p.Acao == "assinar_lote") return assinarLote(p, loja, janela);
    if (p.Acao == "verificar_atualizacao") return verificarAtualizacao();
    if (p.Acao == "atualizar") return atualizar(loja, janela);
    return falha("Ação desconhecida.", "acao");
}

}  // namespace

Resultado processar(std::string_view corpo, Loja& loja, uint64_t janela, const Chamador& chamador) {
    std::string acao;
    return processarPedido(corpo, loja, janela, chamador, false, acao);
}

void atender(Fluxo& leitor, Fluxo& escritor, Loja& loja, uint64_t janela, const Chamador& chamador) {
    // After a refusal: when it happened, and whether the requests that were waiting then are still
    // being read (they are, for as long as the input has held bytes at every read since).
    std::optional<std::chrono::steady_clock::time_point> recusa;
    bool fila = false;
    while (true) {
        fila = fila && leitor.temDados();
        auto corpo = lerMensagem(leitor);
        if (!corpo) {
            // The browser is gone. A call the source gave up on may still hold a lock of its module
            // that the module's own teardown at a normal exit waits for: with one out, nothing is
            // left to do, so the process ends at once.
            if (certstore::abandonedCalls() > 0) sair();
            return;
        }
        const bool pausa = fila || (recusa && agora() - *recusa < kPausaDepoisDeRecusa);
        std::string acao;
        const Resultado r = processarPedido(*corpo, loja, janela, chamador, pausa, acao);
        (void)escreverMensagem(escritor, resposta(r));  // a failed write ends at the next read
        if (instalando(r)) {
            sair();
            return;
        }
        if (!pausa && ehAssinatura(acao) && !r.ok && r.codigo == "recusado") {
            recusa = agora();
            fila = true;
        }
    }
}

}  // namespace host
