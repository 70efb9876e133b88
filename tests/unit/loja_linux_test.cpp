// What the Linux certificate source decides without NSS: the PIN dialog's command line, and the
// kind of key storage a token gives. The source over NSS and PKCS#11 modules:
// tests/integration/loja_nss_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/listar.hpp"
#include "host/loja_linux.hpp"

namespace {

// The PIN dialog's command line: a password entry titled with the token's name, in Portuguese,
// the name made safe for a title.
TEST(DialogoPin, LinhaDoZenity) {
    EXPECT_EQ(host::linhaZenityPin("Meu Token"),
              (std::vector<std::string>{"zenity", "--password", "--title=PIN do token Meu Token",
                                        "--ok-label=OK", "--cancel-label=Cancelar"}));
    EXPECT_EQ(host::linhaZenityPin("A\nB")[2], "--title=PIN do token A B");
}

TEST(TipoPorToken, SoftwareNuvemOuToken) {
    struct Caso {
        bool software;
        const char* token;
        const char* modulo;
        const char* tipo;
    } casos[] = {
        {true, "NSS Certificate DB", "NSS Internal PKCS #11 Module", "A1"},
        {false, "Token Teste", "SoftHSM", "A3"},
        {false, "Meu Certificado", "VIDaaS PKCS#11", "A3 em nuvem"},
        {false, "BirdID Cloud", "modulo", "A3 em nuvem"},
        {false, "PSC Remoto", "", "A3 em nuvem"},
        // The software database is A1 whatever its name says.
        {true, "cloud", "", "A1"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(host::tipoPorToken(c.software, c.token, c.modulo), c.tipo) << c.token;
}

}  // namespace
