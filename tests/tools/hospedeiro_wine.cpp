// quillar-assinador.exe for tests under Wine only: the same entry and command table, with the one
// platform call that Wine 8 leaves as a stub, CertFindChainInStore, replaced by the emulation of
// tests/support/wine_chain_emulation.hpp, so that the certificates of the prefix's "MY" store are
// listed. Every other call, the dialogs, the registry and the signing, stay Wine's own. The product
// executable is unchanged; this one is built from the test tree and never shipped.
#include <windows.h>

#include <string>
#include <vector>

#include "common/utf.hpp"
#include "host/entrada.hpp"
#include "support/wine_chain_emulation.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qa::utf::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
    winechain::Installed emulacao;
    return host::principal(args);
}
