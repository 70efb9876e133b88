/*
 * Handles the single and batch signing actions: each decodes the request, validates every SHA-256
 * digest, finds the chosen certificate in the Loja, asks the user through a Pergunta, signs, then
 * verifies every signature against the certificate before answering. An Autorizacao stands between
 * consent and the key: autorizar makes one only after perguntar answers yes, and assinarAutorizado
 * consumes it by moving it out, so one consent signs once. In "cms" format the key signs SHA-256
 * of signed attributes built per digest, and the answer also carries each SignedData. Question
 * texts isolate and trim every outside name.
 */
#include "host/assinar.hpp"

#include <chrono>
#include <cstdio>

#include "host/base64.hpp"
#include "host/dialogos.hpp"
#include "host/editor.hpp"
#include "json/json.hpp"
#include "host/impressao.hpp"
#include "host/listar.hpp"
#include "host/loja_certstore.hpp"
#include "host/texto_seguro.hpp"
#include "x509/cms.hpp"
#include "x509/crypto.hpp"

namespace host {

// ---------------------------------------------------------------- shared pieces

std::expected<Certificado, Resultado> acharCertificado(Loja& loja, std::string_view id) {
    // Listing afresh is also what records, in the Loja, the identity that will sign.
    auto lista = loja.Listar();
    // Any failure to list is reported as one store error, and the underlying Error is dropped.
    if (!lista)
        return std::unexpected(falha("Não foi possível ler os certificados deste computador.", "loja"));
    // ASCII upper case is enough: no other character upper-cases to a hexadecimal digit.
    std::string procurado(id);
    for (char& c : procurado) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (Certificado& c : *lista) {
        // A match needs the same fingerprint and servePara true, and an entry without a
        // certificate is skipped. The element is moved out of the list, which is discarded
        // afterwards.
        if (c.Cert && impressao(*c.Cert) == procurado && servePara(*c.Cert)) return std::move(c);
    }
    return std::unexpected(falha("O certificado escolhido não está mais neste computador.", "certificado"));
}

std::string CodigoConferencia(std::span<const uint8_t> resumo) {
    // A digest shorter than 4 bytes yields "?", which the batch lists show for items without a
    // digest. Otherwise the first four bytes become 8 hex digits split in the middle: 1A 2B 3C 4D
    // gives "1A2B-3C4D".
    if (resumo.size() < 4) return "?";
    const std::string h = crypto::hexUpper(resumo.first(4));
    return h.substr(0, 4) + "-" + h.substr(4);
}

std::string descreverOrigem(std::string_view origem) {
    // Uses the editor's label when the origin is known and the label is not empty; otherwise the
    // raw origin text.
    const IdentidadeDoEditor* i = identidadeDaOrigem(origem);
    return std::string(i && !i->rotulo.empty() ? i->rotulo : origem);
}

// ---------------------------------------------------------------- consent

Autorizacao::Autorizacao(Autorizacao&& o) noexcept
    : loja_(o.loja_), cert_(std::move(o.cert_)), resumos_(std::move(o.resumos_)), formato_(std::move(o.formato_)) {
    // Nulling loja_ marks the moved-from object as spent, which assinarAutorizado checks; clearing
    // resumos_ drops the digests from it.
    o.loja_ = nullptr;
    o.resumos_.clear();
}

std::optional<Autorizacao> autorizar(Loja& loja, uint64_t janela, const Pergunta& p, Certificado cert,
                                     std::vector<Bytes> resumos, Formato formato) {
    // An Autorizacao is returned only after perguntar answers true; a refusal or a failed question
    // yields nullopt.
    if (!perguntar(loja, janela, p)) return std::nullopt;
    return Autorizacao(loja, std::move(cert), std::move(resumos), std::move(formato));
}

qa::Result<Assinados> assinarAutorizado(Autorizacao&& a, bool emLote) {
    // Taken out of the authorisation, which is then spent: it cannot sign a second time.
    Autorizacao usada(std::move(a));
    // A second call with an authorisation that has already been moved from ends here.
    if (!usada.loja_) return qa::fail(qa::plainError("autorização já usada"));
    Loja& loja = *usada.loja_;
    Assinados feitos;
    // What the key signs: each authorised digest, or in "cms" SHA-256 of the signed attributes
    // built over it.
    std::vector<Bytes> alvos;
    if (usada.formato_.Cms) {
        if (!usada.cert_.Cert) return qa::fail(qa::plainError("autorização sem certificado"));
        // The signing time is read once, so every document of a batch carries the same time in its
        // attributes.
        const int64_t agora = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        for (const Bytes& resumo : usada.resumos_) {
            auto atributos = atributosAssinados(usada.formato_, *usada.cert_.Cert, resumo, agora);
            if (!atributos) return qa::fail(atributos.error());
            const auto h = crypto::sha256(*atributos);
            alvos.emplace_back(h.begin(), h.end());
            // alvos[i] and atributos[i] stay aligned by index with resumos_, and conteineres
            // relies on that order.
            feitos.atributos.push_back(std::move(*atributos));
        }
    } else {
        // Outside cms, the authorised digests are signed as they are.
        alvos = usada.resumos_;
    }
    if (emLote) {
        // Batch signing is used only when the Loja also implements AssinadorEmLote. Otherwise, and
        // for single signing, each target is signed in its own call, and the first failure ends
        // the loop.
        if (auto* lote = dynamic_cast<AssinadorEmLote*>(&loja)) {
            auto assinaturas = lote->AssinarVarios(usada.cert_, alvos);
            if (!assinaturas) return qa::fail(assinaturas.error());
            feitos.assinaturas = std::move(*assinaturas);
            return feitos;
        }
    }
    feitos.assinaturas.reserve(alvos.size());
    for (const Bytes& alvo : alvos) {
        auto assinatura = loja.Assinar(usada.cert_, alvo);
        if (!assinatura) return qa::fail(assinatura.error());
        feitos.assinaturas.push_back(std::move(*assinatura));
    }
    return feitos;
}

// ---------------------------------------------------------------- questions

namespace {

constexpr const char* kTitulo = "Quillar Assinador";
constexpr size_t kLimiteNome = 120;
constexpr size_t kLimiteNomeNoLote = 70;
// A batch of up to this many items lists every item; a longer one lists kItensAntesDoResto and a
// line for the rest, so that the last line never speaks of a single remaining document.
constexpr size_t kItensListados = 16;
// Example: 16 items are listed in full; 17 items show 15 lines and "e mais 2", so the count in the
// last line is never 1.
constexpr size_t kItensAntesDoResto = 15;

}  // namespace

Pergunta perguntaAssinar(std::string_view documento, std::string_view origem, const x509::Certificate& cert,
                         std::span<const uint8_t> resumo) {
    Pergunta p;
    p.Titulo = kTitulo;
    p.Instrucao = "Assinar este documento?";
    // Every name stands isolated from the text around it (nomeIsolado): whatever letters, digits
    // or brackets it holds, it cannot move the labels, the numbers or the check codes.
    // Names hold no piece shaped like a check code (nomeNaPergunta): the code below is the only one.
    const std::string nome = nomeIsolado(nomeNaPergunta(documento, kLimiteNome));
    const std::string site = nomeIsolado(nomeNaPergunta(descreverOrigem(origem), kLimiteNome));
    const std::string titular = nomeIsolado(nomeNaPergunta(cert.subject.commonName(), kLimiteNome));
    // The check code comes from the same digest that is passed to autorizar and signed.
    const std::string codigo = CodigoConferencia(resumo);
    p.Conteudo = "Documento: " + nome + "\n" + "Site: " + site + "\n" + "Certificado: " + titular;
    p.Destaque = "Código de conferência: " + codigo;
    // Anuncio is the spoken text, so the code is spelled out through codigoSoletrado rather than
    // read as written.
    p.Anuncio = p.Instrucao + " Documento: " + nome + ". Site: " + site + ". Certificado: " + titular +
                ". Código de conferência: " + codigoSoletrado(codigo) + ".";
    p.Rodape = std::string("Confira se o código é o mesmo mostrado pelo Quillar PDF.\n") + quemPedeOPin;
    p.BotaoSim = "Assinar";
    p.BotaoNao = "Cancelar";
    return p;
}

std::string listaDocumentos(const std::vector<itemLote>& itens, const std::vector<Bytes>& resumos) {
    const size_t n = itens.size();
    // An item without a matching digest shows "?" as its code.
    const size_t listados = n > kItensListados ? kItensAntesDoResto : n;
    std::string lista;
    for (size_t i = 0; i < listados; ++i) {
        lista += "  " + std::to_string(i + 1) + ". " +
                 nomeIsolado(nomeNaPergunta(itens[i].Documento, kLimiteNomeNoLote)) + "  [" +
                 CodigoConferencia(i < resumos.size() ? std::span<const uint8_t>(resumos[i])
                                                      : std::span<const uint8_t>()) +
                 "]\n";
    }
    // The remainder is n minus 15, so it is at least 2 whenever this line appears. The trailing
    // newline is stripped next so the list ends at its last entry.
    if (n > kItensListados) lista += "  … e mais " + std::to_string(n - kItensAntesDoResto) + " documentos\n";
    while (!lista.empty() && lista.back() == '\n') lista.pop_back();
    return lista;
}

Pergunta perguntaLote(const std::vector<itemLote>& itens, const std::vector<Bytes>& resumos,
                      std::string_view origem, const x509::Certificate& cert) {
    Pergunta p;
    p.Titulo = kTitulo;
    p.Instrucao = "Assinar estes " + std::to_string(itens.size()) + " documentos?";
    const std::string site = nomeIsolado(nomeNaPergunta(descreverOrigem(origem), kLimiteNome));
    const std::string titular = nomeIsolado(nomeNaPergunta(cert.subject.commonName(), kLimiteNome));
    p.Conteudo = "Site: " + site + "\n" + "Certificado: " + titular + "\n\n" + listaDocumentos(itens, resumos);
    // Heard: the number of documents, who asks, with which certificate, and the code of every
    // document the list shows, in its order.
    p.Anuncio = p.Instrucao + " Site: " + site + ". Certificado: " + titular + ". Códigos de conferência:";
    // Uses the same rule as listaDocumentos, so the spoken codes are those of the shown items, in
    // the same order.
    const size_t listados = itens.size() > kItensListados ? kItensAntesDoResto : itens.size();
    for (size_t i = 0; i < listados; ++i) {
        p.Anuncio += std::string(i == 0 ? " " : "; ") + "documento " + std::to_string(i + 1) + ", " +
                     codigoSoletrado(CodigoConferencia(i < resumos.size() ? std::span<const uint8_t>(resumos[i])
                                                                           : std::span<const uint8_t>()));
    }
    if (itens.size() > kItensListados)
        p.Anuncio += "; e mais " + std::to_string(itens.size() - kItensAntesDoResto) + " documentos";
    p.Anuncio += ".";
    p.Rodape = std::string("Confira se os códigos são os mesmos mostrados pelo Quillar PDF.\n") + quemPedeOPin;
    p.BotaoSim = "Assinar";
    p.BotaoNao = "Cancelar";
    return p;
}

// ---------------------------------------------------------------- the actions

namespace {

// The length of a SHA-256 digest; any other decoded length is rejected.
constexpr size_t kTamanhoResumo = 32;

// A SHA-256 digest in standard padded Base64, or nothing.
std::optional<Bytes> resumoValido(std::string_view texto) {
    auto r = crypto::b64Decode(texto);
    if (!r || r->size() != kTamanhoResumo) return std::nullopt;
    return r;
}

bool confere(const x509::Certificate& cert, std::span<const uint8_t> resumo,
             std::span<const uint8_t> assinatura) {
    // Only RSA keys are checked. Any other key type counts as a mismatch, so its signatures are
    // never returned.
    return cert.publicKey.type == x509::KeyType::rsa &&
           crypto::verifyRsaSha256(cert.publicKey.modulus, cert.publicKey.exponent, resumo, assinatura);
}

json::Valor respostaAssinatura(json::Valor assinaturas, const char* nome, const x509::Certificate& cert) {
    json::Valor d = json::Valor::novoRegistro();
    d.com(nome, std::move(assinaturas));
    // The certificate's DER goes back with every answer, Base64-encoded.
    d.com("certificado_b64", json::Valor::deTexto(b64(cert.der)));
    return d;
}

// Verifies every signature, in order, over what it was meant to cover: the document's digest, or
// in "cms" SHA-256 of that document's signed attributes; a missing signature fails like a wrong
// one and extra ones are ignored. For "cms", then, each document's SignedData; for "pkcs1" an
// empty list. nullopt when a signature does not verify (or a container cannot be built).
std::optional<std::vector<Bytes>> conteineres(const Formato& formato, const x509::Certificate& cert,
                                              const std::optional<std::vector<x509::CertificatePtr>>& cadeia,
                                              const std::vector<Bytes>& resumos, const Assinados& feitos) {
    if (feitos.assinaturas.size() < resumos.size()) return std::nullopt;
    // For cms each digest needs its own attributes, or feitos.atributos[i] below would be out of
    // range.
    if (formato.Cms && feitos.atributos.size() != resumos.size()) return std::nullopt;
    std::vector<Bytes> cms;
    for (size_t i = 0; i < resumos.size(); ++i) {
        if (!formato.Cms) {
            if (!confere(cert, resumos[i], feitos.assinaturas[i])) return std::nullopt;
            continue;
        }
        // The signature covers the hash of the attributes, not the document digest, matching what
        // assinarAutorizado gave the key.
        if (!confere(cert, crypto::sha256(feitos.atributos[i]), feitos.assinaturas[i])) return std::nullopt;
        // Without a chain, the SignedData is built with an empty list of extra certificates.
        auto c = x509::cms::signedData(cert, cadeia ? std::span<const x509::CertificatePtr>(*cadeia)
                                                    : std::span<const x509::CertificatePtr>(),
                                       feitos.atributos[i], feitos.assinaturas[i]);
        if (!c) return std::nullopt;
        cms.push_back(std::move(*c));
    }
    return cms;
}

// The items of "itens": a list whose elements decode as records.
std::function<bool(const json::Valor&)> lerItens(std::vector<itemLote>& destino) {
    // Captures destino by reference, so the returned function must be called while that vector
    // lives. destino is filled only when every element decodes, so a bad item leaves it unchanged.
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
    MembrosFormato mf;
    if (!json::decodificar(pedido.Dados, {{"id", json::texto(d.ID)},
                                          {"hash_b64", json::texto(d.HashB64)},
                                          {"documento", json::texto(d.Documento)},
                                          {"formato", guardar(mf.formato)},
                                          {"perfil", guardar(mf.perfil)},
                                          {"politica", guardar(mf.politica)}})) {
        return falha("Pedido de assinatura inválido.", "pedido");
    }
    // An error from lerFormato is returned to the caller as it is.
    auto formato = lerFormato(mf);
    if (!formato) return std::move(formato.error());
    // The digest is validated before any certificate is listed, so a malformed request never
    // reaches the store.
    auto resumo = resumoValido(d.HashB64);
    if (!resumo) return falha("O resumo do documento é inválido.", "pedido");

    auto cert = acharCertificado(loja, d.ID);
    if (!cert) return std::move(cert.error());
    // The certificate and its chain are copied out before cert is moved into the authorisation;
    // the question and the later verification still need them.
    const x509::CertificatePtr x = cert->Cert;
    const auto cadeia = cert->Cadeia;

    Pergunta p = perguntaAssinar(d.Documento, pedido.Origem, *x, *resumo);
    // A non-empty format line is appended below the certificate line.
    if (const std::string linha = linhaFormato(*formato); !linha.empty()) p.Conteudo += "\n" + linha;
    auto autorizacao = autorizar(loja, janela, p, std::move(*cert), {*resumo}, *formato);
    if (!autorizacao) return falha("A assinatura foi cancelada.", "recusado");

    // false: a single document is signed through Loja::Assinar, even when the Loja can sign in
    // batches.
    auto feitos = assinarAutorizado(std::move(*autorizacao), false);
    if (!feitos) return erroDeAssinatura(feitos.error());
    // Verified after signing: a signature that does not match the certificate's public key is
    // never returned.
    const auto cms = conteineres(*formato, *x, cadeia, {*resumo}, *feitos);
    if (!cms) return falha("A assinatura gerada não confere com o certificado.", "assinatura");
    // front() exists because conteineres accepted at least one signature for the one digest.
    json::Valor dados = respostaAssinatura(json::Valor::deTexto(b64(feitos->assinaturas.front())), "assinatura_b64", *x);
    if (formato->Cms) dados.com("cms_b64", json::Valor::deTexto(b64(cms->front())));
    return sucesso(std::move(dados));
}

Resultado assinarLote(const Pedido& pedido, Loja& loja, uint64_t janela) {
    dadosLote d;
    MembrosFormato mf;
    // An empty items list is rejected like a decoding failure, so the code below always has at
    // least one item.
    if (!json::decodificar(pedido.Dados, {{"id", json::texto(d.ID)},
                                          {"itens", lerItens(d.Itens)},
                                          {"formato", guardar(mf.formato)},
                                          {"perfil", guardar(mf.perfil)},
                                          {"politica", guardar(mf.politica)}}) ||
        d.Itens.empty()) {
        return falha("Pedido de assinatura em lote inválido.", "pedido");
    }
    // kMaximoLote caps the batch before any digest is decoded or any certificate is read.
    if (d.Itens.size() > kMaximoLote) {
        return falha("O lote tem " + std::to_string(d.Itens.size()) + " documentos; o máximo é " +
                         std::to_string(kMaximoLote) + ".",
                     "pedido");
    }
    auto formato = lerFormato(mf);
    if (!formato) return std::move(formato.error());
    // Every digest is decoded before any certificate is read.
    std::vector<Bytes> resumos;
    resumos.reserve(d.Itens.size());
    // The first invalid digest stops the request, and the message names its 1-based position.
    for (size_t i = 0; i < d.Itens.size(); ++i) {
        auto resumo = resumoValido(d.Itens[i].HashB64);
        if (!resumo)
            return falha("O resumo do documento " + std::to_string(i + 1) + " é inválido.", "pedido");
        resumos.push_back(std::move(*resumo));
    }

    auto cert = acharCertificado(loja, d.ID);
    if (!cert) return std::move(cert.error());
    const x509::CertificatePtr x = cert->Cert;
    const auto cadeia = cert->Cadeia;

    Pergunta p = perguntaLote(d.Itens, resumos, pedido.Origem, *x);
    if (const std::string linha = linhaFormato(*formato); !linha.empty()) {
        // After the certificate's line, before the list of documents.
        const size_t lista = p.Conteudo.find("\n\n");
        p.Conteudo.insert(lista == std::string::npos ? p.Conteudo.size() : lista, "\n" + linha);
    }
    auto autorizacao = autorizar(loja, janela, p, std::move(*cert), resumos, *formato);
    if (!autorizacao) return falha("A assinatura foi cancelada.", "recusado");

    // true: AssinarVarios is used when the Loja supports it.
    auto feitos = assinarAutorizado(std::move(*autorizacao), true);
    if (!feitos) return erroDeAssinatura(feitos.error());
    const auto cms = conteineres(*formato, *x, cadeia, resumos, *feitos);
    if (!cms) return falha("Uma assinatura gerada não confere com o certificado.", "assinatura");
    json::Valor lista = json::Valor::lista();
    // Only the first resumos.size() signatures are returned, and conteineres has already ensured
    // there are at least that many.
    for (size_t i = 0; i < resumos.size(); ++i) lista.mais(json::Valor::deTexto(b64(feitos->assinaturas[i])));
    json::Valor dados = respostaAssinatura(std::move(lista), "assinaturas_b64", *x);
    if (formato->Cms) {
        json::Valor l = json::Valor::lista();
        // One SignedData per document, in the order of the items.
        for (const Bytes& c : *cms) l.mais(json::Valor::deTexto(b64(c)));
        dados.com("cms_b64", std::move(l));
    }
    return sucesso(std::move(dados));
}

}  // namespace host
