#include "host/assinar.hpp"

#include <cstdio>

#include "host/base64.hpp"
#include "host/dialogos.hpp"
#include "host/editor.hpp"
#include "json/json.hpp"
#include "host/impressao.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/texto_seguro.hpp"
#include "x509/crypto.hpp"

namespace host {

// ---------------------------------------------------------------- shared pieces

std::expected<Certificado, Resultado> acharCertificado(Loja& loja, std::string_view id) {
    // Listing afresh is also what records, in the Loja, the identity that will sign.
    auto lista = loja.Listar();
    if (!lista)
        return std::unexpected(falha("Não foi possível ler os certificados deste computador.", "loja"));
    // ASCII upper case is enough: no other character upper-cases to a hexadecimal digit.
    std::string procurado(id);
    for (char& c : procurado) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (Certificado& c : *lista) {
        if (c.Cert && impressao(*c.Cert) == procurado && servePara(*c.Cert)) return std::move(c);
    }
    return std::unexpected(falha("O certificado escolhido não está mais neste computador.", "certificado"));
}

std::string CodigoConferencia(std::span<const uint8_t> resumo) {
    if (resumo.size() < 4) return "?";
    const std::string h = crypto::hexUpper(resumo.first(4));
    return h.substr(0, 4) + "-" + h.substr(4);
}

std::string descreverOrigem(std::string_view origem) {
    const IdentidadeDoEditor* i = identidadeDaOrigem(origem);
    return std::string(i && !i->rotulo.empty() ? i->rotulo : origem);
}

// ---------------------------------------------------------------- consent

Autorizacao::Autorizacao(Autorizacao&& o) noexcept
    : loja_(o.loja_), cert_(std::move(o.cert_)), resumos_(std::move(o.resumos_)) {
    o.loja_ = nullptr;
    o.resumos_.clear();
}

std::optional<Autorizacao> autorizar(Loja& loja, uint64_t janela, const Pergunta& p, Certificado cert,
                                     std::vector<Bytes> resumos) {
    if (!perguntar(loja, janela, p)) return std::nullopt;
    return Autorizacao(loja, std::move(cert), std::move(resumos));
}

qa::Result<std::vector<Bytes>> assinarAutorizado(Autorizacao&& a, bool emLote) {
    // Taken out of the authorisation, which is then spent: it cannot sign a second time.
    Autorizacao usada(std::move(a));
    if (!usada.loja_) return qa::fail(qa::plainError("autorização já usada"));
    Loja& loja = *usada.loja_;
    if (emLote) {
        if (auto* lote = dynamic_cast<AssinadorEmLote*>(&loja))
            return lote->AssinarVarios(usada.cert_, usada.resumos_);
    }
    std::vector<Bytes> assinaturas;
    assinaturas.reserve(usada.resumos_.size());
    for (const Bytes& resumo : usada.resumos_) {
        auto assinatura = loja.Assinar(usada.cert_, resumo);
        if (!assinatura) return qa::fail(assinatura.error());
        assinaturas.push_back(std::move(*assinatura));
    }
    return assinaturas;
}

// ---------------------------------------------------------------- questions

namespace {

constexpr const char* kTitulo = "Quillar Assinador";
constexpr size_t kLimiteNome = 120;
constexpr size_t kLimiteNomeNoLote = 70;
// A batch of up to this many items lists every item; a longer one lists kItensAntesDoResto and a
// line for the rest, so that the last line never speaks of a single remaining document.
constexpr size_t kItensListados = 16;
constexpr size_t kItensAntesDoResto = 15;

}  // namespace

Pergunta perguntaAssinar(std::string_view documento, std::string_view origem, const x509::Certificate& cert,
                         std::span<const uint8_t> resumo) {
    Pergunta p;
    p.Titulo = kTitulo;
    p.Instrucao = "Assinar este documento?";
    // Every name stands isolated from the text around it (nomeIsolado): whatever letters, digits
    // or brackets it holds, it cannot move the labels, the numbers or the check codes.
    p.Conteudo = "Documento: " + nomeIsolado(textoSeguro(documento, kLimiteNome)) + "\n" +
                 "Site: " + nomeIsolado(descreverOrigem(origem)) + "\n" +
                 "Certificado: " + nomeIsolado(textoSeguro(cert.subject.commonName(), kLimiteNome));
    p.Destaque = "Código de conferência: " + CodigoConferencia(resumo);
    p.Rodape = std::string("Confira se o código é o mesmo mostrado pelo Quillar PDF.\n") + quemPedeOPin;
    p.BotaoSim = "Assinar";
    p.BotaoNao = "Cancelar";
    return p;
}

std::string listaDocumentos(const std::vector<itemLote>& itens, const std::vector<Bytes>& resumos) {
    const size_t n = itens.size();
    const size_t listados = n > kItensListados ? kItensAntesDoResto : n;
    std::string lista;
    for (size_t i = 0; i < listados; ++i) {
        lista += "  " + std::to_string(i + 1) + ". " +
                 nomeIsolado(textoSeguro(itens[i].Documento, kLimiteNomeNoLote)) + "  [" +
                 CodigoConferencia(i < resumos.size() ? std::span<const uint8_t>(resumos[i])
                                                      : std::span<const uint8_t>()) +
                 "]\n";
    }
    if (n > kItensListados) lista += "  … e mais " + std::to_string(n - kItensAntesDoResto) + " documentos\n";
    while (!lista.empty() && lista.back() == '\n') lista.pop_back();
    return lista;
}

Pergunta perguntaLote(const std::vector<itemLote>& itens, const std::vector<Bytes>& resumos,
                      std::string_view origem, const x509::Certificate& cert) {
    Pergunta p;
    p.Titulo = kTitulo;
    p.Instrucao = "Assinar estes " + std::to_string(itens.size()) + " documentos?";
    p.Conteudo = "Site: " + nomeIsolado(descreverOrigem(origem)) + "\n" +
                 "Certificado: " + nomeIsolado(textoSeguro(cert.subject.commonName(), kLimiteNome)) + "\n\n" +
                 listaDocumentos(itens, resumos);
    p.Rodape = std::string("Confira se os códigos são os mesmos mostrados pelo Quillar PDF.\n") + quemPedeOPin;
    p.BotaoSim = "Assinar";
    p.BotaoNao = "Cancelar";
    return p;
}

// ---------------------------------------------------------------- the actions

namespace {

constexpr size_t kTamanhoResumo = 32;

// A SHA-256 digest in standard padded Base64, or nothing.
std::optional<Bytes> resumoValido(std::string_view texto) {
    auto r = crypto::b64Decode(texto);
    if (!r || r->size() != kTamanhoResumo) return std::nullopt;
    return r;
}

bool confere(const x509::Certificate& cert, std::span<const uint8_t> resumo,
             std::span<const uint8_t> assinatura) {
    return cert.publicKey.type == x509::KeyType::rsa &&
           crypto::verifyRsaSha256(cert.publicKey.modulus, cert.publicKey.exponent, resumo, assinatura);
}

json::Valor respostaAssinatura(json::Valor assinaturas, const char* nome, const x509::Certificate& cert) {
    json::Valor d = json::Valor::novoRegistro();
    d.com(nome, std::move(assinaturas));
    d.com("certificado_b64", json::Valor::deTexto(b64(cert.der)));
    return d;
}

// The items of "itens": a list whose elements decode as records.
std::function<bool(const json::Valor&)> lerItens(std::vector<itemLote>& destino) {
    return [&destino](const json::Valor& v) {
        if (v.tipo != json::Valor::Tipo::lista) return false;
        std::vector<itemLote> itens;
        itens.reserve(v.itens.size());
        for (const json::Valor& e : v.itens) {
            itemLote item;
            if (!json::decodificar(e, {{"hash_b64", json::texto(item.HashB64)},
                                       {"documento", json::texto(item.Documento)}})) {
                return false;
            }
            itens.push_back(std::move(item));
        }
        destino = std::move(itens);
        return true;
    };
}

}  // namespace

Resultado assinar(const Pedido& pedido, Loja& loja, uint64_t janela) {
    dadosAssinar d;
    if (!json::decodificar(pedido.Dados, {{"id", json::texto(d.ID)},
                                          {"hash_b64", json::texto(d.HashB64)},
                                          {"documento", json::texto(d.Documento)}})) {
        return falha("Pedido de assinatura inválido.", "pedido");
    }
    auto resumo = resumoValido(d.HashB64);
    if (!resumo) return falha("O resumo do documento é inválido.", "pedido");

    auto cert = acharCertificado(loja, d.ID);
    if (!cert) return std::move(cert.error());
    const x509::CertificatePtr x = cert->Cert;

    auto autorizacao = autorizar(loja, janela, perguntaAssinar(d.Documento, pedido.Origem, *x, *resumo),
                                 std::move(*cert), {*resumo});
    if (!autorizacao) return falha("A assinatura foi cancelada.", "recusado");

    auto assinaturas = assinarAutorizado(std::move(*autorizacao), false);
    if (!assinaturas) return erroDeAssinatura(assinaturas.error());
    if (assinaturas->size() != 1 || !confere(*x, *resumo, assinaturas->front())) {
        return falha("A assinatura gerada não confere com o certificado.", "assinatura");
    }
    return sucesso(respostaAssinatura(json::Valor::deTexto(b64(assinaturas->front())), "assinatura_b64", *x));
}

Resultado assinarLote(const Pedido& pedido, Loja& loja, uint64_t janela) {
    dadosLote d;
    if (!json::decodificar(pedido.Dados, {{"id", json::texto(d.ID)}, {"itens", lerItens(d.Itens)}}) ||
        d.Itens.empty()) {
        return falha("Pedido de assinatura em lote inválido.", "pedido");
    }
    if (d.Itens.size() > kMaximoLote) {
        return falha("O lote tem " + std::to_string(d.Itens.size()) + " documentos; o máximo é " +
                         std::to_string(kMaximoLote) + ".",
                     "pedido");
    }
    // Every digest is decoded before any certificate is read.
    std::vector<Bytes> resumos;
    resumos.reserve(d.Itens.size());
    for (size_t i = 0; i < d.Itens.size(); ++i) {
        auto resumo = resumoValido(d.Itens[i].HashB64);
        if (!resumo)
            return falha("O resumo do documento " + std::to_string(i + 1) + " é inválido.", "pedido");
        resumos.push_back(std::move(*resumo));
    }

    auto cert = acharCertificado(loja, d.ID);
    if (!cert) return std::move(cert.error());
    const x509::CertificatePtr x = cert->Cert;

    const Pergunta p = perguntaLote(d.Itens, resumos, pedido.Origem, *x);
    auto autorizacao = autorizar(loja, janela, p, std::move(*cert), resumos);
    if (!autorizacao) return falha("A assinatura foi cancelada.", "recusado");

    auto assinaturas = assinarAutorizado(std::move(*autorizacao), true);
    if (!assinaturas) return erroDeAssinatura(assinaturas.error());
    json::Valor lista = json::Valor::lista();
    for (size_t i = 0; i < resumos.size(); ++i) {
        // A missing signature is refused like a wrong one; extra ones are ignored.
        if (i >= assinaturas->size() || !confere(*x, resumos[i], (*assinaturas)[i])) {
            return falha("Uma assinatura gerada não confere com o certificado.", "assinatura");
        }
        lista.mais(json::Valor::deTexto(b64((*assinaturas)[i])));
    }
    return sucesso(respostaAssinatura(std::move(lista), "assinaturas_b64", *x));
}

}  // namespace host
