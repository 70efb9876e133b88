#include "host/titular_icp.hpp"

#include "x509/icp_brasil.hpp"

namespace host {

namespace {

void comTexto(json::Valor& registro, const char* nome, const std::string& valor) {
    if (!valor.empty()) registro.com(nome, json::Valor::deTexto(valor));
}

// The digits of a number written with or without the usual punctuation ("123.456.789-09",
// "12.345.678/0001-95"); nullopt when any other character is there.
std::optional<std::string> soDigitos(std::string_view texto) {
    std::string digitos;
    for (char c : texto) {
        if (c >= '0' && c <= '9')
            digitos += c;
        else if (c != '.' && c != '-' && c != '/')
            return std::nullopt;
    }
    return digitos;
}

// A member that must be text when present; null leaves it absent.
std::function<bool(const json::Valor&)> textoOpcional(std::optional<std::string>& destino) {
    return [&destino](const json::Valor& v) {
        if (v.tipo != json::Valor::Tipo::texto) return false;
        destino = v.texto;
        return true;
    };
}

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
    std::optional<std::string> cpf, cnpj;
    if (!json::decodificar(dados, {{"cpf", textoOpcional(cpf)}, {"cnpj", textoOpcional(cnpj)}})) {
        return std::unexpected(
            falha("Filtro da listagem inválido: informe o CPF ou o CNPJ do titular, como texto.", "pedido"));
    }
    if (cpf && cnpj) {
        return std::unexpected(
            falha("Filtro da listagem inválido: informe o CPF ou o CNPJ do titular, não os dois.", "pedido"));
    }
    if (cpf) {
        auto digitos = soDigitos(*cpf);
        if (!digitos || !x509::cpfValid(*digitos)) {
            return std::unexpected(
                falha("CPF inválido no filtro da listagem: informe os 11 dígitos, com ou sem pontuação.",
                      "pedido"));
        }
        return FiltroTitular{std::move(*digitos), {}};
    }
    if (cnpj) {
        auto digitos = soDigitos(*cnpj);
        if (!digitos || !x509::cnpjValid(*digitos)) {
            return std::unexpected(
                falha("CNPJ inválido no filtro da listagem: informe os 14 dígitos, com ou sem pontuação.",
                      "pedido"));
        }
        return FiltroTitular{{}, std::move(*digitos)};
    }
    return std::nullopt;
}

bool doTitular(const x509::Certificate& cert, const FiltroTitular& filtro) {
    const x509::IcpBrasil& d = cert.icpBrasil;
    if (d.status != x509::IcpBrasilStatus::valid) return false;
    return filtro.cpf.empty() ? d.cnpj == filtro.cnpj : d.cpf == filtro.cpf;
}

}  // namespace host
