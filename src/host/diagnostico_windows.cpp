// The certificate sources of the Windows product in the diagnostic report: the current user's
// personal store and the key providers of its certificates.
#include <set>

#include "certstore/windows/store.hpp"
#include "host/diagnostico.hpp"
#include "host/listar.hpp"
#include "host/texto_seguro.hpp"

namespace host {

FontesDeCertificados descreverFontes(const qa::Result<std::vector<Certificado>>& listagem) {
    FontesDeCertificados f;
    const std::string loja = "Repositório \"Pessoal\" (MY) do usuário atual";
    if (!listagem) {
        f.linhas.push_back(loja + ": não foi possível abrir (" +
                           textoSeguro(qa::errorText(listagem.error()), 400) + ")");
    } else {
        f.linhas.push_back(loja + ": aberto");
        std::set<std::string> provedores;
        // The set keeps each provider once, in sorted order. Certificates without a provider are
        // grouped as "(desconhecido)", whose type is printed as "?".
        for (const Certificado& c : *listagem)
            provedores.insert(c.Provedor.empty() ? "(desconhecido)" : c.Provedor);
        // The set is empty only when the listing itself is empty.
        if (provedores.empty())
            f.linhas.push_back("Provedores de chave: nenhum certificado com chave privada");
        for (const auto& p : provedores) {
            f.linhas.push_back("Provedor de chave: " + textoSeguro(p, 400) + " (" +
                               (p == "(desconhecido)" ? std::string("?") : tipoPorProvedor(p)) + ")");
        }
    }
    // The inventory comes from a store opened separately from the one the listing used.
    auto store = certstore::Open();
    if (!store) {
        f.todos = qa::fail(store.error());
        return f;
    }
    auto* inventario = dynamic_cast<certstore::CertificateInventory*>(store->get());
    if (!inventario) {
        f.todos = qa::fail(qa::plainError("o repositório não enumera certificados"));
        return f;
    }
    f.todos = inventario->AllCertificates();
    return f;
}

}  // namespace host
