// The certificate source of the Linux product: NSS and PKCS#11 tokens, with the PIN asked in the
// platform's PIN dialog (platform/linux/dialogos_linux.cpp), the token's and holder's names made
// safe to show first.
#include "host/loja_certstore.hpp"
#include "host/loja_linux.hpp"
#include "host/pergunta.hpp"
#include "host/texto_seguro.hpp"

namespace host {

certstore::nss::PinRequest pinComNomesSeguros(const certstore::nss::PinRequest& p) {
    // As in the signing question: blank runs collapsed, code-shaped text masked, each name set apart
    // from the text around it.
    return {nomeIsolado(nomeNaPergunta(p.token, 64)), nomeIsolado(nomeNaPergunta(p.holder, 120)), p.triesLow,
            p.finalTry};
}

std::unique_ptr<Loja> novaLoja() {
    certstore::nss::Options o;
    o.askPin = [](const certstore::nss::PinRequest& p) { return pedirPin(pinComNomesSeguros(p)); };
    auto abridor = [o]() { return certstore::nss::Open(o); };
    return std::make_unique<lojaCertstore>(abridor, dialogosDaPlataforma());
}

}  // namespace host
