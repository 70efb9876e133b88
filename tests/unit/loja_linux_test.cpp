// What the Linux certificate source decides without NSS: the PIN dialog's command line, and the
// kind of key storage a token gives. The source over NSS and PKCS#11 modules:
// tests/integration/loja_nss_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/listar.hpp"
#include "host/loja_linux.hpp"
#include "platform/linux/dialogos_linux.hpp"

namespace {

// The PIN dialog: an entry dialog with the token's name in the title, a text that names the token
// and the holder (and warns when tries run low), and a hidden entry; names made safe for a title,
// and underscores shown as such rather than taken for mnemonics.
TEST(DialogoPin, LinhaDoZenity) {
    const certstore::nss::PinRequest p{"Meu Token", "FULANA DE TAL:123", false, false};
    const std::string texto =
        "Digite o PIN do token \u201CMeu Token\u201D para assinar com o certificado de FULANA DE TAL:123.";
    EXPECT_EQ(host::linhaZenityPin(p),
              (std::vector<std::string>{"zenity", "--entry", "--hide-text",
                                        "--title=PIN do token Meu Token, certificado de FULANA DE TAL:123",
                                        "--text=" + texto, "--ok-label=OK", "--cancel-label=Cancelar"}));
    const std::string aviso =
        "\n\nAtenção: o token já recusou um PIN errado. Poucas tentativas restam antes que ele seja "
        "bloqueado.";
    const std::string ultima =
        "\n\nAtenção: esta é a última tentativa. Se o PIN estiver errado, o token será bloqueado.";
    EXPECT_EQ(host::textoPin({"Meu Token", "FULANA DE TAL:123", true, false}), texto + aviso);
    EXPECT_EQ(host::textoPin({"Meu Token", "FULANA DE TAL:123", true, true}), texto + ultima);
    // Names as the source gives them: control characters out, each name isolated like the
    // question's, and a backslash doubled, since zenity expands escapes in its text (a literal "\n"
    // would break the line, "\342\200\256" would become a right-to-left override).
    const std::string l = "\u200E\u202A", r = "\u202C\u200E";
    const auto estranho = host::linhaZenityPin(host::pinComNomesSeguros({"A\nB", "<b>X_Y</b>", false, false}));
    EXPECT_EQ(estranho[3], "--title=PIN do token " + l + "A B" + r + ", certificado de " + l + "<b>X_Y</b>" + r);
    EXPECT_EQ(estranho[4], "--text=Digite o PIN do token \u201C" + l + "A B" + r +
                               "\u201D para assinar com o certificado de " + l + "<b>X__Y</b>" + r + ".");
    const auto escapes = host::linhaZenityPin(
        host::pinComNomesSeguros({"T\\n2", "\\342\\200\\256MARIA  1A2B-3C4D", false, false}));
    EXPECT_EQ(escapes[4], "--text=Digite o PIN do token \u201C" + l + "T\\\\n2" + r +
                              "\u201D para assinar com o certificado de " + l + "\\\\342\\\\200\\\\256MARIA ****-****" +
                              r + ".");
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
