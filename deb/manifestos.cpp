// Prints the system-wide host manifests that the Debian package installs, made by the host's own
// manifest code so that the package and "instalar" always agree on their bytes, and where each goes,
// from the host's own table of the browsers' manifest folders:
//   qa-manifestos CAMINHO_DO_EXECUTAVEL chrome    Chrome's, Chromium's and Edge's ("allowed_origins")
//   qa-manifestos CAMINHO_DO_EXECUTAVEL firefox   Firefox's ("allowed_extensions")
//   qa-manifestos CAMINHO_DO_EXECUTAVEL pastas    one line per system-wide manifest file:
//                                                 "chrome|firefox PATH" (the kind to write there)
// Both manifests allow exactly the publisher's default extensions, as "instalar" with no options does.
// The Windows machine-wide package (msi/empacotar.sh) takes the two manifests with a bare file name
// for the path: the browsers on Windows read it relative to the manifest's own folder.
#include <cstdio>
#include <string>
#include <vector>

#include "host/manifesto.hpp"
#include "platform/linux/registro_linux.hpp"

int main(int argc, char** argv) {
    const bool nomeSo = argc == 3 && argv[1][0] != '\0' && std::string(argv[1]).find_first_of("/\\") == std::string::npos;
    if (argc != 3 || (argv[1][0] != '/' && !nomeSo)) {
        std::fprintf(stderr, "usage: qa-manifestos /ABSOLUTE/PATH/OF/THE/HOST|FILE-NAME chrome|firefox|pastas\n");
        return 2;
    }
    const std::string exe = argv[1], tipo = argv[2];
    const std::vector<std::string> semOpcoes;
    std::string texto;
    if (tipo == "chrome") {
        texto = host::textoManifesto(exe, host::idsDaExtensao(semOpcoes));
    } else if (tipo == "firefox") {
        const auto ids = host::idsFirefox(semOpcoes);
        if (!ids) return 1;
        texto = host::textoManifestoFirefox(exe, *ids);
    } else if (tipo == "pastas") {
        for (const host::PastaDeManifesto& p : host::kPastasDeManifesto) {
            if (!p.sistema) continue;
            texto += p.navegador == host::Navegador::firefox ? "firefox " : "chrome ";
            texto += std::string(p.pasta) + "/" + std::string(host::kNomeHost) + ".json\n";
        }
    } else {
        std::fprintf(stderr, "qa-manifestos: unknown browser kind '%s'\n", tipo.c_str());
        return 2;
    }
    return std::fwrite(texto.data(), 1, texto.size(), stdout) == texto.size() && std::fflush(stdout) == 0 ? 0
                                                                                                          : 1;
}
