#include "host/registrar.hpp"

#include "base/caminhos.hpp"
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
    const auto pasta = pastaDosManifestos(caminhoExe, true);
    if (!pasta) return pasta.error();
    const std::string manifesto = juntarCaminho(*pasta, kArquivoManifesto);
    const std::string manifestoFirefox = juntarCaminho(*pasta, kArquivoManifestoFirefox);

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
    // A failure does not stop the removals after it: as much as can go, goes.
    qa::Error primeira;
    const auto anotar = [&primeira](qa::Error e) {
        if (e && !primeira) primeira = std::move(e);
    };
    for (const auto navegador : kNavegadores) anotar(removerDoNavegador(navegador));
    const auto exe = caminhoDoExecutavel();
    if (!exe) {
        anotar(exe.error());
        return primeira;
    }
    const auto pasta = pastaDosManifestos(*exe, false);
    if (!pasta) {
        anotar(pasta.error());
        return primeira;
    }
    anotar(apagarArquivo(juntarCaminho(*pasta, kArquivoManifesto)));
    anotar(apagarArquivo(juntarCaminho(*pasta, kArquivoManifestoFirefox)));
    return primeira;
}

int comandoInstalar(const std::vector<std::string>& args) {
    if (const auto e = instalar(args)) {
        // Written to standard error first, for a terminal or a log: the notice needs a display,
        // and it holds the command until it is closed. Shown even with "--silencioso": a failed
        // installation is never silent.
        escreverNoErro("Não foi possível instalar o Quillar Assinador: " + qa::errorText(e));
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
        escreverNoErro("Não foi possível desinstalar o Quillar Assinador: " + qa::errorText(e));
        return 1;
    }
    return 0;
}

}  // namespace host
