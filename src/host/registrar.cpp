#include "host/registrar.hpp"

#include "host/dialogos.hpp"
#include "host/manifesto.hpp"
#include "host/plataforma.hpp"
#include "host/registro.hpp"

namespace host {
namespace {

// A notice with no owner window; its result means nothing.
void avisar(const std::string& texto) { mostrarAviso(0, "Quillar Assinador", texto); }

}  // namespace

qa::Error instalar(const std::vector<std::string>& args) {
    // A mistyped add-on id stops the installation before anything is written.
    const auto addons = idsFirefox(args);
    if (!addons) return addons.error();
    const auto exe = caminhoDoExecutavel();
    if (!exe) return exe.error();
    // A path that cannot be made absolute would leave the manifest in the current folder with an
    // empty "path": that is an error too.
    const auto absoluto = caminhoAbsoluto(*exe);
    if (!absoluto) return absoluto.error();
    const std::string caminhoExe = limparCaminho(*absoluto);
    const std::string pasta = pastaDe(caminhoExe);
    const std::string manifesto = juntarCaminho(pasta, kArquivoManifesto);
    const std::string manifestoFirefox = juntarCaminho(pasta, kArquivoManifestoFirefox);

    if (auto e = escreverManifesto(manifesto, caminhoExe, idsDaExtensao(args))) return e;
    if (auto e = gravarArquivo(manifestoFirefox, textoManifestoFirefox(caminhoExe, *addons))) return e;
    // The first failure stops: the browsers after it are not attempted, those before it stay.
    for (const auto navegador : kNavegadores) {
        if (auto e = registrarNoNavegador(navegador,
                                          navegador == Navegador::firefox ? manifestoFirefox : manifesto))
            return e;
    }
    return nullptr;
}

qa::Error desinstalar() {
    for (const auto navegador : kNavegadores) removerDoNavegador(navegador);
    if (const auto exe = caminhoDoExecutavel()) {
        apagarArquivo(juntarCaminho(pastaDe(*exe), kArquivoManifesto));
        apagarArquivo(juntarCaminho(pastaDe(*exe), kArquivoManifestoFirefox));
    }
    return nullptr;
}

int comandoInstalar(const std::vector<std::string>& args) {
    if (const auto e = instalar(args)) {
        // Shown even with "--silencioso": a failed installation is never silent.
        avisar("Não foi possível instalar o Quillar Assinador:\n\n" + qa::errorText(e));
        return 1;
    }
    if (!contem(args, "--silencioso")) {
        avisar("Quillar Assinador instalado.\n\nFeche e abra o navegador para começar a usar.");
    }
    return 0;
}

int comandoDesinstalar() {
    if (const auto e = desinstalar()) {
        const std::string linha = qa::errorText(e) + "\n";
        (void)erroPadrao()->escrever(linha.data(), linha.size());
        return 1;
    }
    return 0;
}

}  // namespace host
