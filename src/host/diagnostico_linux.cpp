// The certificate sources of the Linux product in the diagnostic report: the NSS database, each
// PKCS#11 module tried and whether it loaded, and each token with its maker and label.

#include "certstore/nss/nss_inventory.hpp"
#include "certstore/nss/nss_store.hpp"
#include "common/files_linux.hpp"
#include "host/diagnostico.hpp"
#include "host/texto_seguro.hpp"

namespace host {
namespace {

// The same display-safe quoting as the report's own seguro.
std::string seguro(std::string_view t) { return textoSeguro(t, 400); }

std::string origem(certstore::nss::ModuleSource s) {
    switch (s) {
        case certstore::nss::ModuleSource::nssDatabase:
            return "banco de dados do NSS";
        case certstore::nss::ModuleSource::p11kit:
            return "configuração do p11-kit";
        case certstore::nss::ModuleSource::firefoxProfile:
            return "perfil do Firefox";
        case certstore::nss::ModuleSource::knownPath:
            return "caminho conhecido";
    }
    // Reached only for a value outside the listed enumerators, which gets an empty label.
    return {};
}

}  // namespace

FontesDeCertificados descreverFontes(const qa::Result<std::vector<Certificado>>& listagem) {
    FontesDeCertificados f;
    std::string banco = certstore::nss::userDatabase();
    // The database name may carry an "sql:" prefix. The folder check needs the bare path, while
    // the report line quotes the name as given.
    const std::string pasta = banco.starts_with("sql:") ? banco.substr(4) : banco;
    std::string estado;
    // A listing failure takes precedence. Only after a successful listing does a missing folder
    // mean that the browser holds no A1 certificates.
    if (!listagem) {
        estado = "não foi possível abrir (" + seguro(qa::errorText(listagem.error())) + ")";
    } else if (!qa::files::isDirectory(pasta)) {
        estado = "não existe (nenhum certificado A1 do navegador)";
    } else {
        estado = "aberto só para leitura";
    }
    f.linhas.push_back("Banco de dados do NSS: " + seguro(banco) + ": " + estado);

    const auto modulos = certstore::nss::moduleRecords();
    // An empty module list gets a line of its own, so this part of the section is never silent.
    if (modulos.empty()) f.linhas.push_back("Módulos PKCS#11: nenhum além do NSS");
    for (const auto& m : modulos) {
        f.linhas.push_back("Módulo PKCS#11 (" + origem(m.source) + "): " + seguro(m.path) + ": " +
                           (m.loaded ? "carregado" : "não carregado (" + seguro(m.reason) + ")"));
    }
    const auto tokens = certstore::nss::tokenRecords();
    if (tokens.empty()) f.linhas.push_back("Tokens: nenhum presente");
    for (const auto& t : tokens) {
        // A token that did not answer in time shows only its module.
        if (t.stuck) {
            f.linhas.push_back("Token no módulo \"" + seguro(t.module) + "\": não respondeu a tempo");
            continue;
        }
        f.linhas.push_back("Token \"" + seguro(t.label) + "\": fabricante \"" + seguro(t.manufacturer) +
                           "\", modelo \"" + seguro(t.model) + "\", módulo \"" + seguro(t.module) + "\"" +
                           (t.software ? ", banco de dados do NSS (A1)" : "") +
                           (t.needsLogin ? ", pede PIN para assinar" : ""));
    }
    // Filled last, from the inventory, for the report's certificates without a private key.
    f.todos = certstore::nss::allCertificates();
    return f;
}

}  // namespace host
