#include "host/registrar.hpp"

#include "host/dialogos.hpp"
#include "host/manifesto.hpp"
#include "host/plataforma.hpp"

namespace host {
namespace {

// A notice with no owner window; its result means nothing.
void avisar(const std::string& texto) { (void)caixa(0, "Quillar Assinador", texto, kEstiloAviso); }

}  // namespace

qa::Error instalar(const std::vector<std::string>& args) {
    const auto exe = caminhoDoExecutavel();
    if (!exe) return exe.error();
    // A path that cannot be made absolute would leave the manifest in the current folder with an
    // empty "path": that is an error too.
    const auto absoluto = caminhoAbsoluto(*exe);
    if (!absoluto) return absoluto.error();
    const std::string caminhoExe = limparCaminho(*absoluto);
    const std::string manifesto = juntarCaminho(pastaDe(caminhoExe), kArquivoManifesto);

    if (auto e = escreverManifesto(manifesto, caminhoExe, idsDaExtensao(args))) return e;
    for (const auto chave : kChavesNavegadores) {
        if (auto e = gravarChave(std::string(chave), manifesto))
            return qa::wrapError("registro do Windows", e);
    }
    return nullptr;
}

qa::Error desinstalar() {
    for (const auto chave : kChavesNavegadores) apagarChave(std::string(chave));
    if (const auto exe = caminhoDoExecutavel()) {
        apagarArquivo(juntarCaminho(pastaDe(*exe), kArquivoManifesto));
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
