// Prints the system-wide host manifest that the Debian package and the Windows machine-wide package
// install, made by the host's own manifest code so that the packages and "instalar" always agree on
// its bytes:
//   qa-manifestos CAMINHO_DO_EXECUTAVEL chrome    Chrome's, Chromium's and Edge's ("allowed_origins")
//   qa-manifestos CAMINHO_DO_EXECUTAVEL firefox   Firefox's ("allowed_extensions")
// Both allow exactly the publisher's default extensions, as "instalar" with no options does. The path
// is absolute (the Debian package), or a bare file name (the Windows package: the browsers on
// Windows read it relative to the manifest's own folder).
#include <cstdio>
#include <string>
#include <vector>

#include "host/manifesto.hpp"

int main(int argc, char** argv) {
    const bool nomeSo = argc == 3 && argv[1][0] != '\0' && std::string(argv[1]).find_first_of("/\\") == std::string::npos;
    if (argc != 3 || (argv[1][0] != '/' && !nomeSo)) {
        std::fprintf(stderr, "usage: qa-manifestos /ABSOLUTE/PATH/OF/THE/HOST|FILE-NAME chrome|firefox\n");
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
    } else {
        std::fprintf(stderr, "qa-manifestos: unknown browser kind '%s'\n", tipo.c_str());
        return 2;
    }
    return std::fwrite(texto.data(), 1, texto.size(), stdout) == texto.size() && std::fflush(stdout) == 0 ? 0
                                                                                                          : 1;
}
