#include "host/titular_icp.hpp"

#include "x509/icp_brasil.hpp"

namespace host {

namespace {

void comTexto(json::Valor& registro, const char* nome, const std::string& valor) {
    if (!valor.empty()) registro.com(nome, json::Valor::deTexto(valor));
}

// The number without the usual punctuation ("123.456.789-09", "12.ABC.345/01DE-35"): its digits,
// and its upper-case letters when `letras` (an alphanumeric CNPJ); nullopt when any other character
// is there. Whether what is left is a CPF or CNPJ is for the check-digit test to say.
std::optional<std::string> semPontuacao(std::string_view texto, bool letras) {
    std::string r;
    for (char c : texto) {
        if ((c >= '0' && c <= '9') || (letras && c >= 'A' && c <= 'Z'))
            r += c;
        else if (c != '.' && c != '-' && c != '/')
            return std::nullopt;
    }
    return r;
}

Resultado falhaDoFiltro(const char* mensagem) { return falha(mensagem, "pedido"); }

constexpr const char* kFiltroComoTexto =
    "Filtro da listagem inválido: informe o CPF ou o CNPJ do titular, como texto.";

}  // namespace

std::optional<json::Valor> membroIcp(const x509::Certificate& cert) {
    const x509::IcpBrasil& d = cert.icpBrasil;
    if (d.status != x509::IcpBrasilStatus::valid) return std::nullopt;
    json::Valor icp = json::Valor::novoRegistro();
    comTexto(icp, "cpf", d.cpf);
    comTexto(icp, "nascimento", d.birthDate);
    comTexto(icp, "cnpj", d.cnpj);
    if (!d.responsibleName.empty() || !d.responsibleCpf.empty() || !d.responsibleBirthDate.empty()) {
        json::Valor responsavel = json::Valor::novoRegistro();
        comTexto(responsavel, "nome", d.responsibleName);
        comTexto(responsavel, "cpf", d.responsibleCpf);
        comTexto(responsavel, "nascimento", d.responsibleBirthDate);
        icp.com("responsavel", std::move(responsavel));
    }
    comTexto(icp, "tipo", d.kind);
    return icp;
}

std::expected<std::optional<FiltroTitular>, Resultado> lerFiltroTitular(std::string_view dados) {
    if (dados.empty()) return std::nullopt;
    const auto valor = json::ler(dados);
    // "dados": null is the same as no "dados" at all (null leaves a field empty).
    if (valor && valor->tipo == json::Valor::Tipo::nulo) return std::nullopt;
    if (!valor || !valor->ehObjeto()) return std::unexpected(falhaDoFiltro(kFiltroComoTexto));
    // A filter never widens the answer: every member must be one the filter knows and hold a
    // well-formed number. A null, a misspelt name or anything unknown is refused rather than
    // ignored, since ignoring it would list every holder's certificates.
    std::optional<std::string> cpf, cnpj;
    for (const auto& [nome, v] : valor->membros) {
        const bool ehCpf = json::nomeCasa(nome, "cpf");
        if (!ehCpf && !json::nomeCasa(nome, "cnpj")) {
            return std::unexpected(falhaDoFiltro(
                "Filtro da listagem inválido: o filtro aceita só \"cpf\" ou \"cnpj\"."));
        }
        if (v.tipo != json::Valor::Tipo::texto) return std::unexpected(falhaDoFiltro(kFiltroComoTexto));
        if (ehCpf) {
            auto digitos = semPontuacao(v.texto, false);
            if (!digitos || !x509::cpfValid(*digitos)) {
                return std::unexpected(falhaDoFiltro(
                    "CPF inválido no filtro da listagem: informe os 11 dígitos, com ou sem pontuação."));
            }
            cpf = std::move(*digitos);
        } else {
            auto numero = semPontuacao(v.texto, true);
            if (!numero || !x509::cnpjValid(*numero)) {
                return std::unexpected(falhaDoFiltro(
                    "CNPJ inválido no filtro da listagem: informe os 14 caracteres (letras maiúsculas "
                    "ou dígitos, os dois últimos dígitos), com ou sem pontuação."));
            }
            cnpj = std::move(*numero);
        }
    }
    if (cpf && cnpj) {
        return std::unexpected(
            falhaDoFiltro("Filtro da listagem inválido: informe o CPF ou o CNPJ do titular, não os dois."));
    }
    if (cpf) return FiltroTitular{std::move(*cpf), {}};
    if (cnpj) return FiltroTitular{{}, std::move(*cnpj)};
    // An empty object: no filter, the whole listing.
    return std::nullopt;
}

bool doTitular(const x509::Certificate& cert, const FiltroTitular& filtro) {
    const x509::IcpBrasil& d = cert.icpBrasil;
    if (d.status != x509::IcpBrasilStatus::valid) return false;
    return filtro.cpf.empty() ? d.cnpj == filtro.cnpj : d.cpf == filtro.cpf;
}

}  // namespace host
