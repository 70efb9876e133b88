// ICP-Brasil holder data in the listing: the "icp" member that describes a certificate's holder,
// and the "dados" of "listar" that keeps only one holder's certificates, by CPF or CNPJ.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/protocolo.hpp"
#include "json/json.hpp"
#include "x509/certificate.hpp"

namespace host {

// The "icp" member of a certificate: {"cpf","nascimento","cnpj","responsavel":{"nome","cpf",
// "nascimento"},"tipo"}, each member only when the certificate has its value. Absent unless the
// certificate's holder data was read and checks.
std::optional<json::Valor> membroIcp(const x509::Certificate& cert);

// One holder: exactly one of the two is set, as digits only.
struct FiltroTitular {
    std::string cpf;
    std::string cnpj;
};

// Reads the "dados" of a "listar" request (its raw JSON, empty when the member is missing). No
// filter when "dados" is missing, null or an empty object. A "pedido" failure when it is not an
// object, holds a member other than "cpf" and "cnpj" (names matched as in every request), a member
// that is not text (null included), both, or a number that is not a CPF or CNPJ whose check digits
// match (a CNPJ may be alphanumeric: upper-case letters in its first 12 characters).
std::expected<std::optional<FiltroTitular>, Resultado> lerFiltroTitular(std::string_view dados);

// Whether the certificate's holder is the one of the filter. A company's certificate matches its
// CNPJ, not the CPF of the person responsible for it.
bool doTitular(const x509::Certificate& cert, const FiltroTitular& filtro);

}  // namespace host
