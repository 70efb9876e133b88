// The "listar" action and the small functions the signing actions share with it: which
// certificates may sign, the ICP-Brasil test and the key-storage kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "host/loja.hpp"
#include "host/envelope.hpp"
#include "x509/certificate.hpp"

namespace host {

// Why the listing leaves a certificate out. The diagnostic report shows the same reasons, so that
// the report and the listing cannot disagree.
enum class Motivo {
    algoritmo,       // the key is not RSA
    aindaNaoValido,  // its validity has not begun
    vencido,         // its validity has ended
    usoDaChave,      // its key usage allows neither digital signature nor non-repudiation
    autoridade,      // it is a certificate authority
    semChave,        // no private key for it was found (only the report sees these)
    ilegivel,        // the source gave no certificate that could be read
    repetido,        // the same certificate came earlier from another provider
};

// Every reason the certificate on its own cannot sign at `agora` (seconds since 1970, validity
// ends included): an RSA key, valid then, key usage absent or allowing digital signature or
// non-repudiation, and not a CA. Empty: it may be offered.
std::vector<Motivo> motivosDoCertificado(const x509::Certificate& cert, int64_t agora);

// For each certificate of the source, in order, every reason the listing leaves it out (empty:
// listed): the certificate's own reasons, an unreadable entry, a repetition of an earlier one.
std::vector<std::vector<Motivo>> avaliarListagem(const std::vector<Certificado>& certificados, int64_t agora);

// The reason in Portuguese, for the diagnostic report ("vencido em 2024-05-01").
std::string textoMotivo(Motivo motivo, const x509::Certificate* cert);

// Whether the certificate may be offered and used for signing: motivosDoCertificado is empty.
bool servePara(const x509::Certificate& cert, int64_t agora);
// The same at the current time, read anew on every call.
bool servePara(const x509::Certificate& cert);

// Whether the certificate or any certificate of its chain has an issuer whose Organization
// contains "ICP-Brasil".
bool ehICPBrasil(const std::optional<std::vector<x509::CertificatePtr>>& cadeia,
                 const x509::Certificate& cert);

// "A1" (a Microsoft software provider), "A3 em nuvem" (a cloud signing service), "A3" (a token or
// smart card), or empty for an empty provider name.
std::string tipoPorProvedor(std::string_view provedor);

// The kind of a key reached through PKCS#11: "A1" in the platform's own software database, "A3 em
// nuvem" when the token's or the module's name names a cloud signing service (the same words as
// tipoPorProvedor), "A3" for any other token.
std::string tipoPorToken(bool emSoftware, std::string_view token, std::string_view modulo);

// Lower case for sorting names. Covers ASCII, Latin-1, Latin Extended-A, Latin Extended
// Additional, Greek and Cyrillic (the scripts of the names that certificates carry); other
// characters are kept as they are.
std::string minusculas(std::string_view texto);

// One certificate of the answer, its members in the answer's order.
json::Valor itemLista(const Certificado& c);

// The listing; "dados" of the request may keep only one holder's certificates (titular_icp.hpp).
Resultado listar(const Pedido& pedido, Loja& loja);
// The whole listing, as a request without "dados".
Resultado listar(Loja& loja);

}  // namespace host
