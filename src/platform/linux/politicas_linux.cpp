// The administrators' settings on Linux: /etc/quillar-assinador/politicas.json, which only root
// writes. The Linux host never updates itself; the file matters for its answers (the administrator,
// rather than the system's packages, is named) and for hosts installed by hand.
#include <cerrno>
#include <string>
#include <system_error>

#include "host/diagnostico.hpp"
#include "host/politicas.hpp"
#include "host/registro.hpp"
#include "json/json.hpp"

namespace host {
namespace {

constexpr std::string_view kArquivoPoliticas = "/etc/quillar-assinador/politicas.json";
std::string gArquivo;  // for tests: another file

}  // namespace

Politicas lerPoliticas() {
    Politicas p;
    p.onde = gArquivo.empty() ? std::string(kArquivoPoliticas) : gArquivo;
    const auto bytes = lerArquivo(p.onde);
    if (!bytes) {
        const auto* sistema = dynamic_cast<const ErroSistema*>(qa::innermost(bytes.error()).get());
        if (!sistema || sistema->codigo != ENOENT) {
            p.existe = true;
            p.problemas.push_back("o arquivo não pôde ser lido (" + qa::errorText(bytes.error()) + ")");
        }
        return p;
    }
    p.existe = true;
    const auto valor = json::ler(*bytes);
    if (!valor || !valor->ehObjeto()) {
        p.problemas.push_back("o arquivo não é um objeto JSON válido");
        return p;
    }
    if (const json::Valor* v = valor->membro("atualizacao_desativada")) {
        if (v->tipo == json::Valor::Tipo::booleano) {
            p.atualizacaoDesativada = v->booleano;
        } else {
            p.problemas.push_back("\"atualizacao_desativada\" deve ser true ou false");
        }
    }
    return p;
}

bool instalacaoParaTodos() {
    const auto exe = caminhoDoExecutavel();
    return exe && exe->starts_with("/usr/");
}

namespace politicas_teste {
void arquivo(const std::string& caminho) { gArquivo = caminho; }
}  // namespace politicas_teste

}  // namespace host
