// The signing actions "assinar" and "assinar_lote", and what they share: the lookup of the chosen
// certificate, the check code of a digest and the requester's label. Key and token failures are
// answered from the table of host/falhas.hpp.
//
// Nothing is signed without the user's consent, and the code is shaped so that it cannot be: the
// only calls to Assinar and AssinarVarios of a Loja in the handlers are in `assinarAutorizado`,
// which needs an `Autorizacao`, and only `autorizar` makes one, after the user accepted the
// question. The authorisation holds the certificate, the digests the question was about and the
// format it named, so it signs exactly those, once: in the "cms" format, SHA-256 of the signed
// attributes it builds over each of those digests, and nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/erro.hpp"
#include "host/falhas.hpp"
#include "host/formato.hpp"
#include "host/loja.hpp"
#include "host/pergunta.hpp"
#include "host/protocolo.hpp"

namespace host {

// ---------------------------------------------------------------- shared pieces

// Lists the certificates afresh and returns the first with this id (upper-cased first) that may
// sign; otherwise the "loja" or "certificado" failure.
std::expected<Certificado, Resultado> acharCertificado(Loja& loja, std::string_view id);

// The first 4 digest bytes as "XXXX-XXXX" in upper-case hexadecimal; "?" for a shorter digest.
std::string CodigoConferencia(std::span<const uint8_t> resumo);

// The requester as the dialog names it.
std::string descreverOrigem(std::string_view origem);

// ---------------------------------------------------------------- consent

// What an authorisation signed, in the order of its digests.
struct Assinados {
    std::vector<Bytes> assinaturas;
    // "cms": each document's DER signed attributes (what its signature covers, through SHA-256);
    // empty for "pkcs1".
    std::vector<Bytes> atributos;
};

// The user's consent to sign these digests with this certificate through this Loja.
class Autorizacao {
public:
    Autorizacao(Autorizacao&& o) noexcept;
    Autorizacao& operator=(Autorizacao&&) = delete;
    Autorizacao(const Autorizacao&) = delete;
    Autorizacao& operator=(const Autorizacao&) = delete;

private:
    Autorizacao(Loja& loja, Certificado cert, std::vector<Bytes> resumos, Formato formato)
        : loja_(&loja), cert_(std::move(cert)), resumos_(std::move(resumos)), formato_(std::move(formato)) {}

    Loja* loja_;
    Certificado cert_;
    std::vector<Bytes> resumos_;
    Formato formato_;

    friend std::optional<Autorizacao> autorizar(Loja& loja, uint64_t janela, const Pergunta& p,
                                                Certificado cert, std::vector<Bytes> resumos, Formato formato);
    friend qa::Result<Assinados> assinarAutorizado(Autorizacao&& a, bool emLote);
};

// Puts the question to the user; an authorisation only when the user accepted. The question must
// have shown these digests and, for "cms", the format's line.
std::optional<Autorizacao> autorizar(Loja& loja, uint64_t janela, const Pergunta& p, Certificado cert,
                                     std::vector<Bytes> resumos, Formato formato = {});

// Signs the authorised digests, in order, and uses the authorisation up: each digest itself in
// "pkcs1"; in "cms", SHA-256 of the signed attributes built over it, with the signing time read
// now. With `emLote` and a Loja that offers AssinadorEmLote, all go in one AssinarVarios;
// otherwise Assinar signs them one by one, stopping at the first failure. All or nothing: a
// failure returns no signature.
qa::Result<Assinados> assinarAutorizado(Autorizacao&& a, bool emLote);

// ---------------------------------------------------------------- the actions

inline constexpr size_t kMaximoLote = 50;

struct dadosAssinar {
    std::string ID;
    std::string HashB64;
    std::string Documento;
};

struct itemLote {
    std::string HashB64;
    std::string Documento;
};

struct dadosLote {
    std::string ID;
    std::vector<itemLote> Itens;
};

// The questions, as the dialogs show them.
Pergunta perguntaAssinar(std::string_view documento, std::string_view origem, const x509::Certificate& cert,
                         std::span<const uint8_t> resumo);
Pergunta perguntaLote(const std::vector<itemLote>& itens, const std::vector<Bytes>& resumos,
                      std::string_view origem, const x509::Certificate& cert);
// The lines of the batch dialog: every item up to 16, else 15 and a line for the rest.
std::string listaDocumentos(const std::vector<itemLote>& itens, const std::vector<Bytes>& resumos);

Resultado assinar(const Pedido& pedido, Loja& loja, uint64_t janela);
Resultado assinarLote(const Pedido& pedido, Loja& loja, uint64_t janela);

}  // namespace host
